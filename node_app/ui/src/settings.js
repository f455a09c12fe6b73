// The node settings kept in the web view's local storage, one key each.

export const STORAGE_KEYS = {
  repoRoot: 'vantorel.repoRoot',
  orchestratorUrl: 'vantorel.orchestratorUrl',
  advertiseHost: 'vantorel.advertiseHost',
  nodeId: 'vantorel.nodeId',
  reputationScore: 'vantorel.reputationScore',
}

// The page's own orchestrator: on this machine, so plain http carries nothing off it.
export const DEFAULT_ORCHESTRATOR_URL = 'http://127.0.0.1:46100'
export const DEFAULT_REPUTATION_SCORE = 100

// A random version 4 UUID in lower-case text form. randomUUID exists only in secure
// contexts; a page served from a scheme the web view does not count as secure still has
// getRandomValues.
export function randomUuid(cryptoApi = globalThis.crypto) {
  if (typeof cryptoApi.randomUUID === 'function') return cryptoApi.randomUUID()
  const b = cryptoApi.getRandomValues(new Uint8Array(16))
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

export function newNodeId() {
  return 'vantorel-' + randomUuid().slice(0, 8)
}

// A stored score: decimal digits with an optional "+", at most 65535, as the program's
// own store reader takes it; anything else is the default.
export function parseReputationScore(text) {
  if (typeof text !== 'string' || !/^\+?[0-9]+$/.test(text)) return DEFAULT_REPUTATION_SCORE
  const value = Number(text.replace('+', ''))
  return value <= 65535 ? value : DEFAULT_REPUTATION_SCORE
}

export function loadSettings(storage) {
  const read = (key) => storage.getItem(STORAGE_KEYS[key]) || ''
  return {
    repoRoot: read('repoRoot'),
    orchestratorUrl: read('orchestratorUrl') || DEFAULT_ORCHESTRATOR_URL,
    advertiseHost: read('advertiseHost'),
    nodeId: read('nodeId') || newNodeId(),
    reputationScore: parseReputationScore(read('reputationScore')),
  }
}

export function saveSettings(storage, settings) {
  for (const key of Object.keys(STORAGE_KEYS)) storage.setItem(STORAGE_KEYS[key], String(settings[key]))
}

// Takes the program's answer to app_defaults: its repo root and node id replace the
// page's when not empty, its orchestrator fills an empty field. The advertised address
// stays the user's: empty means the program detects it at each start.
export function mergeDefaults(settings, defaults) {
  if (defaults.repoRoot) settings.repoRoot = defaults.repoRoot
  if (!settings.orchestratorUrl) settings.orchestratorUrl = defaults.orchestratorUrl ?? ''
  if (defaults.nodeId) settings.nodeId = defaults.nodeId
}

// The config argument of start_node, keys in this order.
export function nodeConfig(settings) {
  return {
    repoRoot: settings.repoRoot,
    orchestratorUrl: settings.orchestratorUrl,
    advertiseHost: settings.advertiseHost,
    nodeId: settings.nodeId,
    reputationScore: settings.reputationScore,
  }
}
