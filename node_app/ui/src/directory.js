// Rules of the network directory: release state, identities, path proofs, scheduler
// state and the search.
import { proofScopeLabel, routeLabel } from './labels.js'
import { asciiLower } from './text.js'

export function isOutdated(m, update) {
  if (!m.appVersion) return true
  if (m.releaseChannel !== update.currentChannel || !update.latestVersion) return false
  if (m.appVersion !== update.latestVersion) return true
  return (
    String(m.releaseBuild ?? '').length === 40 &&
    String(update.latestBuild ?? '').length === 40 &&
    m.releaseBuild !== update.latestBuild
  )
}

export function shortIdentity(t) {
  if (!t) return 'identite non annoncee'
  return t.length > 22 ? `${t.slice(0, 10)}...${t.slice(-8)}` : t
}

export function shortHash(t) {
  if (!t) return 'hash indisponible'
  return t.length > 24 ? `${t.slice(0, 12)}...${t.slice(-8)}` : t
}

export function candidateSummary(m) {
  const candidates = m.candidates ?? []
  if (candidates.length === 0) return 'aucun candidat annonce'
  const types = [...new Set(candidates.map((c) => c.candidateType || 'host'))]
  return `${candidates.length} candidat(s) · ${types.join(', ')}`
}

export function proofSummary(m) {
  const a = m.transportAttestations?.[0]
  if (!a) return `${candidateSummary(m)} · aucune preuve de chemin`
  return `${proofScopeLabel(a.proofScope)} · ${a.peerProofVerified ? 'preuve distante signee' : 'observation locale signee'}`
}

export function responseLabel(m) {
  if (m.lastResponseOk === true) return 'Reponse OK'
  if (m.lastResponseOk === false) return 'Reponse en erreur'
  return 'Pas encore de retour'
}

// {text, tone}: tone is one of ok, relay, central, warning, offline.
export function p2pBadge(m) {
  if (m.online === false) return { text: 'Hors ligne', tone: 'offline' }
  const a = m.transportAttestations?.[0]
  if (a) {
    const text = routeLabel(a.route, a.transportBackend)
    if (a.route === 'direct' && a.success === true) return { text, tone: 'ok' }
    if (a.route === 'relay') return { text, tone: 'relay' }
    if (a.route === 'central') return { text, tone: 'central' }
    return { text, tone: 'warning' }
  }
  if ((m.candidates ?? []).length > 0) return { text: 'ICE non atteste', tone: 'warning' }
  return { text: 'Aucune preuve P2P', tone: 'warning' }
}

export function schedulerLabel(m) {
  if (m.online === false) return 'Inactive'
  const t = m.activeTasks?.[0]
  if (t) {
    if (t.role === 'verify' || t.activity === 'verification') return 'Verification en cours'
    if (t.activity === 'fragment') return 'Fragment en cours'
    return 'Tache en cours'
  }
  return m.schedulerActive ? 'Disponible' : 'En attente du scheduler'
}

export function hasDirectProof(m) {
  return (m.transportAttestations ?? []).some((a) => a.success === true && a.route === 'direct')
}

// Every searchable value of a machine, in order; missing values are empty texts.
function searchValues(m) {
  const v = (x) => (x === undefined || x === null ? '' : String(x))
  const pick = (list, keys) => (list ?? []).flatMap((item) => keys.map((k) => v(item[k])))
  return [
    v(m.nodeId), v(m.identityId), v(m.appVersion), v(m.releaseChannel), v(m.releaseBuild),
    v(m.httpBaseUrl), v(m.platform),
    ...(m.roles ?? []).map(v),
    ...(m.features ?? []).map(v),
    ...pick(m.candidates, ['candidateType', 'transport', 'ip', 'source']),
    ...pick(m.transportAttestations, ['route', 'transportBackend', 'proofScope', 'remotePeerId', 'sessionId', 'claimHash']),
    ...pick(m.activeTasks, ['itemId', 'role', 'workload', 'sourceNodeId']),
    ...pick(m.taskQueue, ['itemId', 'role', 'workload', 'status', 'assignedPeerId', 'sourceNodeId']),
  ]
}

// The machines matching the (trimmed) search text, in list order.
export function directoryResults(machines, searchText) {
  const needle = asciiLower(searchText)
  const list = machines ?? []
  if (!needle) return list
  return list.filter((m) => asciiLower(searchValues(m).join(' ')).includes(needle))
}
