// French sentences for the few error codes the user can act on; any other text (a code
// with a detail included) is shown as the program wrote it.
import { errorText } from './bridge.js'

const SENTENCES = {
  managed_runtime_not_found: 'le runtime Vantorel est absent; reinstallez l application',
  orchestrator_url_missing: 'l adresse de l orchestrateur est vide',
  orchestrator_url_invalid_scheme: 'l adresse doit commencer par http:// ou https://',
  orchestrator_url_invalid_host: 'l adresse de l orchestrateur est invalide',
}

export function friendlyError(failure) {
  const text = errorText(failure)
  return Object.prototype.hasOwnProperty.call(SENTENCES, text) ? SENTENCES[text] : text
}
