// The status card: what the node is doing, from its state, its own active tasks and the
// recent history.
import { fragmentNumber } from './format.js'
import { roleLabel } from './labels.js'
import { asciiLower } from './text.js'

export const RECENT_SECONDS = 120

export function selfMachine(machines) {
  return (machines ?? []).find((m) => m.selfNode === true) ?? null
}

function taskDetail(t) {
  let detail = t.itemId ?? ''
  const fragment = fragmentNumber(t)
  if (fragment !== null) {
    const count = !t.fragmentCount || Number(t.fragmentCount) === 0 ? '?' : t.fragmentCount
    detail += ` · parcelle ${fragment}/${count}`
  }
  if (t.bounds) detail += ` · ${t.bounds}`
  return detail
}

export function statusCard(nodeState, activity, now) {
  if (!nodeState.running) {
    return {
      key: 'offline',
      label: 'Hors ligne',
      description: 'Votre PC ne participe pas encore.',
      detail: 'Activez votre PC pour rejoindre le reseau.',
    }
  }
  const self = selfMachine(activity.machines)
  const task = self?.activeTasks?.[0]
  if (task) {
    const verification = task.role === 'verify' || task.activity === 'verify'
    return {
      key: verification ? 'verify' : 'compute',
      label: verification ? 'Verification' : 'Calcul',
      description: `${roleLabel(task.role)} · ${task.workload || task.activity || ''}`,
      detail: taskDetail(task),
    }
  }
  const names = (activity.history ?? [])
    .filter((h) => Number(h.modifiedAt) >= now - RECENT_SECONDS)
    .map((h) => asciiLower(h.name))
  // A failed return is no delivered result.
  if (names.some((n) => n.startsWith('result.') && !n.startsWith('result.return_failed.'))) {
    return {
      key: 'submitted',
      label: 'Resultat envoye',
      description: 'Un travail a ete termine localement.',
      detail: 'Le dernier resultat local a ete produit et rendu disponible au reseau.',
    }
  }
  if (names.some((n) => n.includes('verify') || n.includes('vote'))) {
    return {
      key: 'verify',
      label: 'Verification',
      description: 'Votre PC controle un resultat.',
      detail: 'Votre machine verifie un fragment calcule par un autre node.',
    }
  }
  if (names.some((n) => n.includes('task') || n.includes('queue'))) {
    return {
      key: 'compute',
      label: 'Calcul',
      description: 'Votre PC traite une tache.',
      detail: 'Votre machine travaille sur un fragment attribue par le reseau.',
    }
  }
  return {
    key: 'waiting',
    label: 'En attente',
    description: 'Le service local est actif.',
    detail: 'Votre PC est connecte. Il sera sollicite quand une tache compatible arrivera.',
  }
}
