// History entries as events: title, description and the size or duration they carry.
import { formatBytes, formatEventDuration } from './format.js'
import { asciiLower } from './text.js'

export const LISTED_EVENTS = 5

// A file entry's sizeBytes is the file's size; an event's is its duration in ms.
export function entryAmount(h) {
  return h.kind === 'file' ? formatBytes(h.sizeBytes) : formatEventDuration(h.sizeBytes)
}

export function historyEvent(h) {
  const f = h.fragmentIndex ? ` fragment #${h.fragmentIndex}` : ''
  const via = h.peerId ? ` via ${h.peerId}` : ''
  const n = asciiLower(h.name)
  const started = `La machine traite ${h.itemId || 'une tache du reseau'}.`
  if (h.kind === 'fragment_fetched')
    return { title: `Fragment recupere${f}`, description: `Les donnees de calcul ont bien ete recues${via}.` }
  if (h.kind === 'verification_input_fetched')
    return { title: `Verification recue${f}`, description: `Le resultat a controler a bien ete recupere${via}.` }
  if (h.kind === 'task_started')
    return { title: (h.role === 'verify' ? 'Verification demarree' : 'Calcul demarre') + f, description: started }
  if (n.startsWith('failed.'))
    return { title: 'Travail en erreur', description: 'Votre PC a rencontre une erreur sur un travail du reseau.' }
  if (n.startsWith('result.sent.'))
    return { title: 'Resultat renvoye', description: `Le resultat a ete transmis au reseau (${entryAmount(h)}).` }
  if (n.startsWith('result.'))
    return { title: 'Resultat produit', description: `Votre PC a termine un travail (${entryAmount(h)}).` }
  if (n.includes('verify') || n.includes('vote'))
    return { title: 'Verification effectuee', description: 'Votre PC a controle un resultat du reseau.' }
  if (n.includes('task') || n.includes('queue'))
    return { title: 'Tache recue', description: 'Le reseau a transmis un travail a cette machine.' }
  return { title: 'Activite reseau', description: 'Un fichier local lie au node a ete mis a jour.' }
}

// The account panel's "Dernier resultat": "Aucun" while there is none yet.
const NO_RESULT_TEXTS = ['', 'Aucun resultat local', 'Aucun resultat local pour le moment']
export function lastResultText(lastResult) {
  const text = lastResult ?? ''
  if (NO_RESULT_TEXTS.includes(text)) return 'Aucun'
  return text.length > 24 ? `${text.slice(0, 21)}...` : text
}
