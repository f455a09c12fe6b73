// Label tables: a value outside a table is shown unchanged unless the table has a text
// for every other value.

function fromTable(table, value, otherwise) {
  if (Object.prototype.hasOwnProperty.call(table, value ?? '')) return table[value ?? '']
  return otherwise === undefined ? value : otherwise
}

const ROLES = { verify: 'Verification', compute: 'Calcul', storage: 'Stockage', audit: 'Audit', '': 'Tache' }
export const roleLabel = (role) => fromTable(ROLES, role)

const QUEUE_STATUSES = {
  running: 'en cours',
  dispatched: 'attribuee',
  retrying: 'nouvel essai',
  cancelling: 'annulation',
  cancelled: 'annulee',
  expired: 'expiree',
  failed: 'echec',
}
export const queueStatusLabel = (status) => fromTable(QUEUE_STATUSES, status, 'en attente')

const PHASES = {
  fetching_input: 'Recuperation',
  executing: 'Execution',
  rendering: 'Rendu',
  publishing_result: 'Publication',
  finalizing: 'Finalisation',
  cancelling: 'Annulation',
  cancelled: 'Annulee',
  expired: 'Expiree',
  completed: 'Terminee',
  failed: 'Echec',
  '': 'Execution',
}
export const phaseLabel = (phase) => fromTable(PHASES, phase)

const PROGRESS_SOURCES = { measured: 'mesuree', estimated: 'estimee' }
export const progressSourceLabel = (source) => fromTable(PROGRESS_SOURCES, source, 'indisponible')

const DIMENSIONS = {
  connection: 'Connexion',
  storage: 'Stockage',
  compute: 'Calcul',
  verify: 'Verification',
  delegation: 'Delegation',
}
export const dimensionLabel = (dimension) => fromTable(DIMENSIONS, dimension)

export function routeLabel(route, backend) {
  if (route === 'direct') return backend === 'ice' ? 'Direct ICE prouve' : 'Direct pair observe'
  return fromTable(
    { relay: 'Relay observe', central: 'Flux central observe', failed: 'Connexion directe echouee' },
    route,
    'Chemin inconnu',
  )
}

export function proofScopeLabel(scope) {
  return fromTable(
    { payload_transfer: 'transfert de contenu', task_delivery: 'livraison de tache' },
    scope,
    'test de connectivite',
  )
}
