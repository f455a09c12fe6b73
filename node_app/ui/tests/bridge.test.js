import { afterEach, describe, expect, it } from 'vitest'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { invoke } from '../src/bridge.js'

function installHandler(postMessage) {
  const messages = []
  window.webkit = {
    messageHandlers: {
      vantorel: {
        postMessage(message) {
          messages.push(message)
          return postMessage(message)
        },
      },
    },
  }
  return messages
}

afterEach(() => {
  delete window.webkit
})

describe('invoke', () => {
  it('posts {cmd, args} to the vantorel handler and resolves with the reply value', async () => {
    const messages = installHandler(async () => ({ running: true, roles: 'compute,verify' }))
    await expect(invoke('node_status', { repoRoot: '' })).resolves.toEqual({ running: true, roles: 'compute,verify' })
    expect(messages).toEqual([{ cmd: 'node_status', args: { repoRoot: '' } }])
  })

  it('sends an empty argument object when none is given; a text result stays a string', async () => {
    const messages = installHandler(async () => 'Vantorel local service stopped')
    await expect(invoke('update_status')).resolves.toBe('Vantorel local service stopped')
    expect(messages[0]).toEqual({ cmd: 'update_status', args: {} })
  })

  it.each([
    ['an Error carrying the text', () => Promise.reject(new Error('orchestrator_url_missing'))],
    ['a bare text', () => Promise.reject('orchestrator_url_missing')],
    ['a throwing handler', () => {
      throw new Error('orchestrator_url_missing')
    }],
  ])('rejects with the error text given %s', async (_, behaviour) => {
    installHandler(behaviour)
    await expect(invoke('start_node', { config: {} })).rejects.toBe('orchestrator_url_missing')
  })

  it('rejects when there is no handler', async () => {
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
