// The whole page through the real bridge, once per shell: the same calls go out and the
// same texts come back whether WebKitGTK's handler or the Windows web view's bound
// function carries them.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../src/App.vue'
import * as records from './records.js'

// A program that starts stopped; start_node fails with `startFailure` when one is given.
function program({ startFailure } = {}) {
  let running = false
  const calls = []
  const answers = {
    app_defaults: () => records.appDefaults(),
    check_for_updates: () => records.updateStatus(),
    update_status: () => records.updateStatus(),
    node_status: () => ({ running, roles: 'compute,verify' }),
    node_activity: () => records.activity({ machines: [records.machine({ selfNode: true })] }),
    node_diagnostics: () => records.diagnostics(),
    start_node: (args) => {
      if (startFailure) throw startFailure
      running = true
      return `Vantorel local service started with compute,verify roles against ${args.config.orchestratorUrl}`
    },
    stop_node: () => {
      running = false
      return 'Vantorel local service stopped'
    },
  }
  // The answer as each shell delivers it: a promise of the JSON value, or a rejection
  // with `failure` shaped as that shell shapes it.
  const answer = (message, rejectAs) => {
    calls.push(JSON.parse(JSON.stringify(message)))
    const body = answers[message.cmd]
    if (!body) return Promise.reject(rejectAs(`Command ${message.cmd} not found`))
    try {
      return Promise.resolve(JSON.parse(JSON.stringify(body(message.args))))
    } catch (text) {
      return Promise.reject(rejectAs(text))
    }
  }
  return { calls, answer }
}

const SHELLS = {
  // WebKitGTK rejects the reply promise with an Error holding the text.
  webkit: (p) => {
    window.webkit = { messageHandlers: { vantorel: { postMessage: (m) => p.answer(m, (t) => new Error(t)) } } }
  },
  // The web view's library rejects with the program's JSON value: the text itself.
  webview: (p) => {
    window.vantorelInvoke = (m) => p.answer(m, (t) => t)
  },
}

const mounted = []
beforeEach(() => localStorage.clear())
afterEach(() => {
  while (mounted.length) mounted.pop().unmount()
  delete window.webkit
  delete window.vantorelInvoke
})

async function start(shell, options) {
  const p = program(options)
  SHELLS[shell](p)
  const w = mount(App)
  mounted.push(w)
  await flushPromises()
  return { w, p }
}

const button = (w, text) => w.findAll('button').find((b) => b.text() === text)

describe.each(Object.keys(SHELLS))('the page through %s', (shell) => {
  it('starts, activates and withdraws with the same calls and texts', async () => {
    const { w, p } = await start(shell)
    expect(p.calls.map((c) => c.cmd)).toEqual(['app_defaults', 'check_for_updates', 'node_status', 'node_activity', 'update_status'])
    expect(w.text()).toContain('Rejoindre le reseau')
    await button(w, 'Activer mon PC').trigger('click')
    await flushPromises()
    const started = p.calls.find((c) => c.cmd === 'start_node')
    expect(started).toEqual({
      cmd: 'start_node',
      args: {
        config: {
          repoRoot: records.appDefaults().repoRoot,
          orchestratorUrl: 'http://127.0.0.1:46100',
          advertiseHost: '',
          nodeId: records.appDefaults().nodeId,
          reputationScore: 100,
        },
      },
    })
    expect(w.find('.banner-info').text()).toBe(
      'Vantorel local service started with compute,verify roles against http://127.0.0.1:46100',
    )
    expect(w.text()).toContain('Votre PC est dans le reseau')
    expect(w.find('.telemetry').exists()).toBe(true)
    await button(w, 'Retirer ce PC').trigger('click')
    await flushPromises()
    expect(p.calls.filter((c) => c.cmd === 'stop_node')).toEqual([
      { cmd: 'stop_node', args: { repoRoot: records.appDefaults().repoRoot } },
    ])
    expect(w.find('.banner-info').text()).toBe('Ce PC a ete retire du reseau.')
    expect(w.text()).toContain('Rejoindre le reseau')
  })

  it('maps a failed start to the French sentence and loads diagnostics', async () => {
    const { w, p } = await start(shell, { startFailure: 'orchestrator_url_invalid_scheme' })
    await button(w, 'Activer mon PC').trigger('click')
    await flushPromises()
    expect(w.find('.banner-info').text()).toBe(
      'L activation n a pas pu se terminer : l adresse doit commencer par http:// ou https://',
    )
    expect(p.calls.at(-1).cmd).toBe('node_diagnostics')
    expect(w.find('.log-tail').text()).toContain('claim poll ok')
  })
})
