import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createFakeBridge, deferred, Failure } from './fake-bridge.js'
import * as records from './records.js'

let bridge
vi.mock('../src/bridge.js', async (importOriginal) => ({
  ...(await importOriginal()),
  invoke: (cmd, args) => bridge.invoke(cmd, args),
}))
const { default: App } = await import('../src/App.vue')

const KEYS = ['vantorel.repoRoot', 'vantorel.orchestratorUrl', 'vantorel.advertiseHost', 'vantorel.nodeId', 'vantorel.reputationScore']

// A program whose node runs (or not), with every read answering at once.
function program(over = {}, { running = true, activity = records.activity() } = {}) {
  return createFakeBridge({
    app_defaults: records.appDefaults(),
    check_for_updates: records.updateStatus(),
    node_status: { running, roles: 'compute,verify' },
    node_activity: activity,
    update_status: records.updateStatus(),
    node_diagnostics: records.diagnostics(),
    start_node: 'Vantorel local service started with compute,verify roles against http://127.0.0.1:46100',
    stop_node: 'Vantorel local service stopped',
    ...over,
  })
}

const mounted = []
async function start() {
  const wrapper = mount(App)
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}

const button = (w, text) => w.findAll('button').find((b) => b.text() === text)

beforeEach(() => {
  localStorage.clear()
  vi.useRealTimers()
})
afterEach(() => {
  while (mounted.length) mounted.pop().unmount()
  vi.useRealTimers()
})

describe('page start', () => {
  it('first start with empty storage: defaults, then the reads; five keys written; the address left to detection', async () => {
    bridge = program({ check_for_updates: () => deferred().promise })
    const w = await start()
    expect(bridge.names()).toEqual(['app_defaults', 'check_for_updates', 'node_status', 'node_activity', 'update_status'])
    expect(bridge.argsOf('node_status')).toEqual([{ repoRoot: records.appDefaults().repoRoot }])
    expect(bridge.argsOf('check_for_updates')).toEqual([{}])
    expect(bridge.argsOf('update_status')).toEqual([{}])
    expect(KEYS.map((k) => localStorage.getItem(k))).toEqual([
      records.appDefaults().repoRoot,
      'http://127.0.0.1:46100',
      '',
      'node-4f2a9c1e',
      '100',
    ])
    // A running node shows its dashboard though the update check never answered.
    expect(w.text()).toContain('Votre PC est dans le reseau')
    expect(w.text()).not.toContain('Rejoindre le reseau')
  })

  it('shows the initial state until the first refresh answers, and merges a late update check', async () => {
    const status = deferred()
    const check = deferred()
    bridge = program({ node_status: () => status.promise, check_for_updates: () => check.promise })
    const w = await start()
    expect(w.text()).toContain('Rejoindre le reseau')
    expect(w.find('.pill').text()).toBe('Hors ligne')
    status.resolve({ running: true, roles: 'compute,verify' })
    await flushPromises()
    expect(w.text()).toContain('Activite actuelle')
    check.resolve(records.updateStatus({ state: 'available', updateAvailable: true, latestVersion: '0.2.18' }))
    await flushPromises()
    expect(w.text()).toContain('Mise a jour 0.2.18 requise')
  })

  it('makes a node id when none is stored and app_defaults fails, and stores it at activation', async () => {
    bridge = program({ app_defaults: new Failure('managed_runtime_not_found') }, { running: false })
    const w = await start()
    expect(localStorage.getItem('vantorel.nodeId')).toBeNull()
    await button(w, 'Activer mon PC').trigger('click')
    await flushPromises()
    const id = bridge.argsOf('start_node')[0].config.nodeId
    expect(id).toMatch(/^vantorel-[0-9a-f]{8}$/)
    expect(localStorage.getItem('vantorel.nodeId')).toBe(id)
  })
})

describe('activation', () => {
  it('refills a cleared orchestrator from app_defaults before start_node, keys in order', async () => {
    bridge = program({}, { running: false })
    const w = await start()
    const inputs = w.findAll('.advanced input')
    await inputs[1].setValue('')
    await inputs[2].setValue('10.0.0.5')
    bridge.calls.length = 0
    await button(w, 'Activer mon PC').trigger('click')
    await flushPromises()
    expect(bridge.names().slice(0, 3)).toEqual(['app_defaults', 'start_node', 'node_status'])
    const { config } = bridge.argsOf('start_node')[0]
    expect(Object.keys(config)).toEqual(['repoRoot', 'orchestratorUrl', 'advertiseHost', 'nodeId', 'reputationScore'])
    expect(config).toEqual({
      repoRoot: records.appDefaults().repoRoot,
      orchestratorUrl: records.appDefaults().orchestratorUrl,
      advertiseHost: '10.0.0.5',
      nodeId: 'node-4f2a9c1e',
      reputationScore: 100,
    })
    expect(w.find('.banner-info').text()).toBe(
      'Vantorel local service started with compute,verify roles against http://127.0.0.1:46100',
    )
  })

  it('calls start_node with the page values when app_defaults fails', async () => {
    localStorage.setItem('vantorel.repoRoot', '/srv/vantorel')
    localStorage.setItem('vantorel.nodeId', 'vantorel-0badf00d')
    bridge = program({ app_defaults: new Failure('managed_runtime_not_found') }, { running: false })
    const w = await start()
    await button(w, 'Activer mon PC').trigger('click')
    await flushPromises()
    expect(bridge.argsOf('start_node')).toEqual([
      {
        config: {
          repoRoot: '/srv/vantorel',
          orchestratorUrl: 'http://127.0.0.1:46100',
          advertiseHost: '',
          nodeId: 'vantorel-0badf00d',
          reputationScore: 100,
        },
      },
    ])
  })

  it('shows the progress text and disables the buttons while busy', async () => {
    const started = deferred()
    bridge = program({ start_node: () => started.promise }, { running: false })
    const w = await start()
    await button(w, 'Activer mon PC').trigger('click')
    await flushPromises()
    expect(w.find('.banner-info').text()).toBe('Connexion du PC au reseau...')
    expect(w.find('.activate-button').text()).toBe('Activation...')
    expect(w.find('.activate-button').attributes('disabled')).toBeDefined()
    expect(button(w, 'Verifier').attributes('disabled')).toBeDefined()
    started.resolve('ok')
    await flushPromises()
    expect(button(w, 'Verifier').attributes('disabled')).toBeUndefined()
  })

  it.each([
    ['orchestrator_url_invalid_scheme', 'l adresse doit commencer par http:// ou https://'],
    ['managed_runtime_not_found', 'le runtime Vantorel est absent; reinstallez l application'],
    [
      'managed_runtime_missing: no bundled runtime found. Expected an installed runtime with Network/ under /opt/v',
      'managed_runtime_missing: no bundled runtime found. Expected an installed runtime with Network/ under /opt/v',
    ],
  ])('a failed start_node (%s) is shown with its prefix and loads diagnostics', async (code, text) => {
    bridge = program({ start_node: new Failure(code) }, { running: false })
    const w = await start()
    await button(w, 'Activer mon PC').trigger('click')
    await flushPromises()
    expect(w.find('.banner-info').text()).toBe('L activation n a pas pu se terminer : ' + text)
    expect(bridge.names().slice(-1)).toEqual(['node_diagnostics'])
    expect(w.find('.log-tail').text()).toContain('claim poll ok')
  })

  // A stored score the program cannot take must not break activation for good.
  it.each(['abc', '70000', '-1', '12.5'])('a stored score %o is sent and saved as 100', async (stored) => {
    localStorage.setItem('vantorel.reputationScore', stored)
    bridge = program({}, { running: false })
    const w = await start()
    await button(w, 'Activer mon PC').trigger('click')
    await flushPromises()
    expect(bridge.argsOf('start_node')[0].config.reputationScore).toBe(100)
    expect(localStorage.getItem('vantorel.reputationScore')).toBe('100')
  })

  it('keeps a stored score of "+250"', async () => {
    localStorage.setItem('vantorel.reputationScore', '+250')
    bridge = program({}, { running: false })
    const w = await start()
    await button(w, 'Activer mon PC').trigger('click')
    await flushPromises()
    expect(bridge.argsOf('start_node')[0].config.reputationScore).toBe(250)
  })

  it('never takes the advertised address from the program, also at activation', async () => {
    bridge = program({}, { running: false })
    const w = await start()
    await button(w, 'Activer mon PC').trigger('click')
    await flushPromises()
    expect(bridge.argsOf('start_node')[0].config.advertiseHost).toBe('')
    expect(localStorage.getItem('vantorel.advertiseHost')).toBe('')
  })
})

describe('withdrawal, refresh errors and diagnostics', () => {
  it('withdraws and refreshes', async () => {
    bridge = program()
    const w = await start()
    bridge.script.node_status = { running: false, roles: 'compute,verify' }
    bridge.calls.length = 0
    await button(w, 'Retirer ce PC').trigger('click')
    await flushPromises()
    expect(bridge.calls[0]).toEqual({ cmd: 'stop_node', args: { repoRoot: records.appDefaults().repoRoot } })
    expect(w.find('.banner-info').text()).toBe('Ce PC a ete retire du reseau.')
    expect(w.text()).toContain('Rejoindre le reseau')
  })

  it.each([
    ['stop_node', 'orchestrator_url_missing', '.banner-info', 'Impossible de retirer ce PC : l adresse de l orchestrateur est vide'],
    ['node_status', 'process_state_locked', '.banner-error', 'Impossible de lire l etat local : process_state_locked'],
  ])('a failing %s shows its text', async (cmd, code, selector, text) => {
    bridge = program()
    const w = await start()
    bridge.script[cmd] = new Failure(code)
    if (cmd === 'stop_node') await button(w, 'Retirer ce PC').trigger('click')
    else await button(w, 'Rafraichir').trigger('click')
    await flushPromises()
    expect(w.find(selector).text()).toBe(text)
    // The state read before stays.
    expect(w.text()).toContain('Activite actuelle')
  })

  it('skips the other reads when node_status fails, and clears the banner on the next success', async () => {
    bridge = program({ node_status: new Failure('process_state_locked') })
    const w = await start()
    expect(bridge.names()).toEqual(['app_defaults', 'check_for_updates', 'node_status'])
    bridge.script.node_status = { running: true, roles: 'compute,verify' }
    await button(w, 'Verifier').trigger('click')
    await flushPromises()
    expect(w.find('.banner-error').exists()).toBe(true)
    bridge.script.node_activity = new Failure('anything')
    await w.vm.$.setupState.refresh()
    await flushPromises()
    expect(w.find('.banner-error').exists()).toBe(false)
  })

  it('puts a diagnostics failure in the log area and keeps the rest', async () => {
    bridge = program()
    const w = await start()
    await button(w, 'Verifier').trigger('click')
    await flushPromises()
    bridge.script.node_diagnostics = new Failure('managed_runtime_not_found')
    await button(w, 'Verifier').trigger('click')
    await flushPromises()
    expect(w.find('.log-tail').text()).toBe('le runtime Vantorel est absent; reinstallez l application')
    expect(w.find('.diagnostics-grid').text()).toContain('4242')
    expect(bridge.count('node_diagnostics')).toBe(2)
  })
})

describe('refresh loop', () => {
  it('arms the next timed refresh 2 s after a slow one ends; Rafraichir meanwhile does nothing', async () => {
    vi.useFakeTimers()
    bridge = program()
    const w = await start()
    expect(bridge.count('node_status')).toBe(1)
    bridge.script.node_status = () =>
      new Promise((resolve) => setTimeout(() => resolve({ running: true, roles: 'compute,verify' }), 5000))
    await vi.advanceTimersByTimeAsync(2000)
    expect(bridge.count('node_status')).toBe(2)
    await button(w, 'Rafraichir').trigger('click')
    await vi.advanceTimersByTimeAsync(4999)
    expect(bridge.count('node_status')).toBe(2)
    await vi.advanceTimersByTimeAsync(1) // the slow call ends
    await vi.advanceTimersByTimeAsync(1999)
    expect(bridge.count('node_status')).toBe(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(bridge.count('node_status')).toBe(3)
  })

  it('arms no timer after unmount, also when a refresh ends after it', async () => {
    vi.useFakeTimers()
    const status = deferred()
    bridge = program()
    const w = await start()
    bridge.script.node_status = () => status.promise
    await vi.advanceTimersByTimeAsync(2000)
    expect(bridge.count('node_status')).toBe(2)
    w.unmount()
    mounted.pop()
    status.resolve({ running: true, roles: 'compute,verify' })
    await vi.advanceTimersByTimeAsync(20000)
    expect(bridge.count('node_status')).toBe(2)
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('dashboard', () => {
  const NOW = records.NOW
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(NOW * 1000)
  })

  it('shows "Aucun" while node_activity reports no result yet', async () => {
    bridge = program()
    const w = await start()
    expect(w.find('.account').text()).toContain('Dernier resultat')
    expect(w.find('.account').text()).toContain('Aucun')
    expect(w.find('.account').text()).not.toContain('Aucun resultat')
  })

  it('lists five events and folds the other two; a file result reads in bytes', async () => {
    const history = Array.from({ length: 7 }, (_, i) =>
      records.historyEntry({ name: `result.job-${i}.bin`, kind: 'file', sizeBytes: 2 * 1024 * 1024, modifiedAt: NOW - 600 - i }),
    )
    bridge = program({}, { activity: records.activity({ history }) })
    const w = await start()
    expect(w.findAll('.history > .events > li')).toHaveLength(5)
    expect(w.find('.older-events summary').text()).toBe('Voir les anciens evenements (2)')
    expect(w.find('.history').text()).toContain('Votre PC a termine un travail (2.0 MB).')
  })

  it('shows the reputation badge count unchanged, and pid 0 as aucun', async () => {
    const self = records.machine({
      selfNode: true,
      resourceReputation: ['connection', 'compute', 'verify'].map((d) => records.reputation(d)),
    })
    bridge = program({ node_diagnostics: records.diagnostics({ nodePid: 0, supervisorPid: null }) }, {
      activity: records.activity({ machines: [self] }),
    })
    const w = await start()
    expect(w.find('.count-badge.wide').text()).toBe('3/5')
    expect(w.findAll('.reputation > .reputation-grid > .reputation-card').map((c) => c.find('strong').text())).toEqual([
      'Connexion',
      'Calcul',
      'Verification',
    ])
    expect(w.find('.meter-fill').element.style.width).toBe('73%')
    await button(w, 'Verifier').trigger('click')
    await flushPromises()
    const grid = w.find('.diagnostics-grid').text()
    expect(grid).toContain('Node PIDaucun')
    expect(grid).toContain('Supervisor PIDaucun')
  })

  it('shows a node id holding markup as text', async () => {
    const evil = '<img src=x onerror="window.pwned=1">'
    const m = records.machine({ nodeId: evil, lastClaimError: '<b>bold</b>' })
    bridge = program({ app_defaults: records.appDefaults({ nodeId: evil }) }, { activity: records.activity({ machines: [m] }) })
    const w = await start()
    expect(w.find('img').exists()).toBe(false)
    expect(w.find('.directory b').exists()).toBe(false)
    expect(w.find('.account').text()).toContain(evil)
    expect(w.find('.entry').text()).toContain(evil)
  })

  it('gives repeated peer keys their own elements and keeps an open entry open by node id', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const dupTasks = [records.activeTask({ itemId: 'same' }), records.activeTask({ itemId: 'same', workload: 'other' })]
    const dupProofs = [records.attestation(), records.attestation({ route: 'relay' })]
    const machines = [
      records.machine({ nodeId: 'twin', activeTasks: dupTasks, transportAttestations: dupProofs }),
      records.machine({ nodeId: 'twin', online: false }),
      records.machine({ nodeId: '' }),
      records.machine({ nodeId: '' }),
      records.machine({ nodeId: 'solo' }),
    ]
    bridge = program({}, { activity: records.activity({ machines }) })
    const w = await start()
    const entries = () => w.findAll('.entry')
    expect(entries()).toHaveLength(5)
    expect(entries()[0].findAll('.active-task')).toHaveLength(2)
    expect(entries()[0].findAll('.proof-card')).toHaveLength(2)
    const solo = () => entries().find((e) => e.find('.main-line').text() === 'solo')
    solo().find('details').element.open = true
    bridge.script.node_activity = records.activity({ machines: [machines[4], ...machines.slice(0, 4)] })
    await w.vm.$.setupState.refresh()
    await flushPromises()
    expect(entries()[0].find('.main-line').text()).toBe('solo')
    expect(solo().find('details').element.open).toBe(true)
    expect(entries().filter((e) => e.find('details').element.open)).toHaveLength(1)
    expect(warn.mock.calls.flat().join(' ')).not.toMatch(/duplicate key/i)
    warn.mockRestore()
  })

  it('keeps the search box as typed across a refresh, and searches with the trimmed text', async () => {
    const machines = [records.machine({ nodeId: 'peer-a' }), records.machine({ nodeId: 'other-b' })]
    bridge = program({}, { activity: records.activity({ machines }) })
    const w = await start()
    const box = w.find('.search')
    await box.setValue('peer ')
    expect(w.findAll('.entry')).toHaveLength(1)
    bridge.script.node_activity = records.activity({ machines: machines.map((m) => ({ ...m })) })
    await w.vm.$.setupState.refresh()
    await flushPromises()
    expect(box.element.value).toBe('peer ')
    await box.setValue(box.element.value + 'x')
    expect(box.element.value).toBe('peer x')
    expect(w.vm.$.setupState.searchText).toBe('peer x')
    expect(w.find('.directory').text()).toContain('Aucun node ne correspond a cette recherche.')
  })

  // Missing counts show the placeholder, never the word undefined.
  it.each([
    [{ logicalCpuCount: 8, pythonThreadCount: 14 }, 4, '8 coeurs logiques', '14 threads runtime'],
    [{ logicalCpuCount: 0, pythonThreadCount: 0 }, 4, '4 coeurs logiques', '0 threads runtime'],
    [{ logicalCpuCount: undefined, pythonThreadCount: undefined }, 0, '? coeurs logiques', '? threads runtime'],
    [{ logicalCpuCount: null, pythonThreadCount: 'n/a' }, undefined, '? coeurs logiques', '? threads runtime'],
  ])('telemetry %o with cpuCount %o reads %o and %o', async (sample, cpuCount, cores, threads) => {
    const self = records.machine({ selfNode: true, cpuCount, telemetry: records.telemetry(sample) })
    bridge = program({}, { activity: records.activity({ machines: [self] }) })
    const w = await start()
    const text = w.find('.telemetry').text()
    expect(text).toContain(cores)
    expect(text).toContain(threads)
    expect(text).not.toContain('undefined')
  })

  it('leaves out the fragment of a task whose index is no number, everywhere', async () => {
    const task = { itemId: 'job-x', fragmentIndex: 'abc', fragmentCount: '8', bounds: '' }
    const self = records.machine({
      selfNode: true,
      activeTasks: [records.activeTask(task)],
      taskQueue: [records.queuedTask({ ...task, status: 'running', assignedPeerId: 'node-4f2a9c1e' })],
    })
    bridge = program({}, { activity: records.activity({ machines: [self] }) })
    const w = await start()
    expect(w.find('.current-activity').text()).toContain('job-x')
    expect(w.text()).not.toMatch(/NaN|parcelle \d|Parcelle/)
  })

  it('shows the dashboard from a realistic record', async () => {
    const self = records.machine({
      selfNode: true,
      activeTasks: [records.activeTask()],
      taskQueue: [records.queuedTask({ status: 'running', assignedPeerId: 'node-4f2a9c1e' })],
    })
    const peer = records.machine({
      nodeId: 'node-b81c',
      appVersion: '0.2.16',
      transportAttestations: Array.from({ length: 6 }, (_, i) => records.attestation({ claimHash: `h${i}` })),
      taskQueue: [records.queuedTask({ itemId: 'render-7782', fragmentIndex: '4' })],
    })
    const history = [records.historyEntry({ name: 'result.render-7780', modifiedAt: NOW - 30 })]
    bridge = program(
      { update_status: records.updateStatus({ latestVersion: '0.2.17' }) },
      { activity: records.activity({ machines: [self, peer], history, knownResults: 12, knownTasks: 40, storageBytes: 1536 }) },
    )
    const w = await start()
    const stats = w.findAll('.stat-card').map((c) => c.text())
    expect(stats[0]).toContain('Calcul')
    expect(stats[0]).toContain('Calcul · raytrace')
    expect(stats[2]).toContain('40 evenement(s) vus par ce PC.')
    expect(stats[3]).toContain('1.5 KB')
    expect(w.find('.current-activity').text()).toContain('render-7781 · parcelle 4/8 · 0,192,320,256')
    expect(w.find('.work-step.active').text()).toContain('Calcul')
    expect(w.find('.telemetry').text()).toContain('37.3%')
    expect(w.find('.telemetry').text()).toContain('8 coeurs logiques')
    const book = w.findAll('.panel')[2]
    expect(book.find('.count-badge').text()).toBe('2')
    expect(book.findAll('.task-card')[0].text()).toContain('Annonceur : node-4f2a9c1e')
    expect(book.findAll('.task-card')[0].text()).toContain('42%Rendu / mesuree')
    expect(book.findAll('.task-card')[1].text()).toContain('Attribuee : en attente de claim')
    expect(w.find('.directory-metrics').text()).toMatch(/2 connus.*2 en ligne.*1 a mettre a jour.*2 avec preuve directe/)
    const peerEntry = w.findAll('.entry')[1]
    expect(peerEntry.findAll('.proof-card')).toHaveLength(4)
    expect(peerEntry.find('.warn').text()).toBe('0.2.16')
    await w.find('.search').setValue('  node-b81c ')
    expect(w.findAll('.entry')).toHaveLength(2) // the own node's proof names node-b81c as its remote peer
    await w.find('.search').setValue('render-7782')
    expect(w.findAll('.entry')).toHaveLength(1)
    expect(w.find('.toolbar').text()).toContain('1 resultat(s)')
    await w.find('.search').setValue('zzz')
    expect(w.find('.directory').text()).toContain('Aucun node ne correspond a cette recherche.')
  })
})
