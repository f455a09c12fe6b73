import { afterEach, describe, expect, it } from 'vitest'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { invoke, pageSecret } from '../src/bridge.js'

// The two shells' ways to the program, faked: each records the messages it is given and
// answers with `reply(message)` (its value, promise or throw is the shell's answer).
const TRANSPORTS = {
  webkit(reply) {
    const messages = []
    window.webkit = {
      messageHandlers: {
        vantorel: {
          postMessage(message) {
            messages.push(message)
            return reply(message)
          },
        },
      },
    }
    return messages
  },
  webview(reply) {
    const messages = []
    // The Windows web view's bound function takes the message as its one argument and
    // returns a promise; its library hands the program's error text over as a string.
    window.vantorelInvoke = (...params) => {
      messages.push(...params)
      return reply(params[0])
    }
    return messages
  },
}

afterEach(() => {
  delete window.webkit
  delete window.vantorelInvoke
})

describe.each(Object.keys(TRANSPORTS))('invoke through %s', (name) => {
  const install = TRANSPORTS[name]

  it('passes {cmd, args} once and resolves with the reply value', async () => {
    const messages = install(async () => ({ running: true, roles: 'compute,verify' }))
    await expect(invoke('node_status', { repoRoot: '' })).resolves.toEqual({ running: true, roles: 'compute,verify' })
    expect(messages).toEqual([{ cmd: 'node_status', args: { repoRoot: '' } }])
  })

  it('sends an empty argument object when none is given; a text result stays a string', async () => {
    const messages = install(async () => 'Vantorel local service stopped')
    await expect(invoke('update_status')).resolves.toBe('Vantorel local service stopped')
    expect(messages).toEqual([{ cmd: 'update_status', args: {} }])
  })

  it('passes a start_node config through unchanged, keys in order', async () => {
    const config = { repoRoot: '', orchestratorUrl: 'http://127.0.0.1:46100', advertiseHost: '', nodeId: 'vantorel-0badf00d', reputationScore: 100 }
    const messages = install(async () => 'started')
    await invoke('start_node', { config })
    expect(Object.keys(messages[0].args.config)).toEqual(Object.keys(config))
    expect(messages[0]).toEqual({ cmd: 'start_node', args: { config } })
  })

  it.each([
    ['an Error carrying the text', () => Promise.reject(new Error('orchestrator_url_missing'))],
    ['a bare text', () => Promise.reject('orchestrator_url_missing')],
    ['a throwing function', () => {
      throw new Error('orchestrator_url_missing')
    }],
    ['a thrown text', () => {
      throw 'orchestrator_url_missing'
    }],
  ])('rejects with the error text given %s', async (_, behaviour) => {
    install(behaviour)
    await expect(invoke('start_node', { config: {} })).rejects.toBe('orchestrator_url_missing')
  })

  it('passes a text with a detail unchanged', async () => {
    const text = 'managed_runtime_missing: no bundled runtime found. Expected an installed runtime with Network/ under C:\\x'
    install(() => Promise.reject(text))
    await expect(invoke('start_node', { config: {} })).rejects.toBe(text)
  })
})

describe('the run\'s secret', () => {
  const secret = '0123456789abcdef0123456789abcdef'
  afterEach(() => window.history.replaceState(null, '', '/'))

  it.each([
    [`/${secret}/index.html`, secret],
    [`/${secret}/`, secret],
    ['/index.html', ''],
    ['/', ''],
    ['', ''],
    [undefined, ''],
    [`/${secret}/assets/x.js`, ''],
    [`//index.html`, ''],
  ])('is read from the path %s as "%s"', (pathname, expected) => {
    expect(pageSecret(pathname)).toBe(expected)
  })

  it('goes with every call through the bound function, after cmd and args', async () => {
    window.history.replaceState(null, '', `/${secret}/index.html`)
    const messages = TRANSPORTS.webview(async () => 'ok')
    await invoke('node_status', { repoRoot: '' })
    await invoke('update_status')
    expect(messages).toEqual([
      { cmd: 'node_status', args: { repoRoot: '' }, secret },
      { cmd: 'update_status', args: {}, secret },
    ])
    expect(Object.keys(messages[0])).toEqual(['cmd', 'args', 'secret'])
  })

  it('never goes to the WebKitGTK handler, which answers its own page only', async () => {
    window.history.replaceState(null, '', `/${secret}/index.html`)
    const messages = TRANSPORTS.webkit(async () => 'ok')
    await invoke('node_status')
    expect(messages).toEqual([{ cmd: 'node_status', args: {} }])
  })
})

describe('choice of shell', () => {
  it('prefers the WebKitGTK handler when both are present', async () => {
    const webkit = TRANSPORTS.webkit(async () => 'webkit')
    const webview = TRANSPORTS.webview(async () => 'webview')
    await expect(invoke('node_status')).resolves.toBe('webkit')
    expect(webkit).toHaveLength(1)
    expect(webview).toHaveLength(0)
  })

  it('takes the web view function when there is no handler', async () => {
    window.webkit = { messageHandlers: {} }
    TRANSPORTS.webview(async () => 'webview')
    await expect(invoke('node_status')).resolves.toBe('webview')
  })

  it.each([
    ['neither', () => {}],
    ['a web view name that is no function', () => {
      window.vantorelInvoke = 'not a function'
    }],
    ['a handler table without vantorel', () => {
      window.webkit = { messageHandlers: { other: { postMessage: () => 'x' } } }
    }],
  ])('rejects with bridge_unavailable given %s', async (_, setUp) => {
    setUp()
    await expect(invoke('node_status')).rejects.toBe('bridge_unavailable')
  })
})

// Peers' texts reach the page; none of it may be parsed as markup.
describe('page sources', () => {
  const dir = path.resolve(__dirname, '../src')
  const files = readdirSync(dir, { recursive: true }).filter((f) => /\.(vue|js)$/.test(f))
  it.each(files)('%s inserts no markup from text', (file) => {
    const text = readFileSync(path.join(dir, file), 'utf8')
    expect(text).not.toMatch(/v-html|innerHTML|outerHTML|insertAdjacentHTML|document\.write/)
  })
})
