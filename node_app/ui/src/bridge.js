// The page's only way to the program. Two shells carry it:
// - WebKitGTK: the script-message handler `vantorel`, whose postMessage answers each
//   message with a promise of the command's result;
// - the Windows web view: the global function `vantorelInvoke`, bound by the program,
//   which returns a promise of the command's result.
// Both take the same message {cmd, args}; the first present is used, WebKitGTK first.

function transport() {
  const w = globalThis.window
  const handler = w?.webkit?.messageHandlers?.vantorel
  if (handler && typeof handler.postMessage === 'function') return (message) => handler.postMessage(message)
  if (typeof w?.vantorelInvoke === 'function') return (message) => w.vantorelInvoke(message)
  return null
}

// Calls command `cmd` with argument object `args`. Resolves with the reply value (the
// command's JSON result; a text result as a string); rejects with the error text, the
// same text whichever shell carried the call.
export function invoke(cmd, args = {}) {
  const send = transport()
  if (!send) return Promise.reject('bridge_unavailable')
  let reply
  try {
    reply = send({ cmd, args })
  } catch (failure) {
    return Promise.reject(errorText(failure))
  }
  return Promise.resolve(reply).catch((failure) => {
    throw errorText(failure)
  })
}

// The text of a failure: an Error's message, else the failure itself as text.
export function errorText(failure) {
  if (failure && typeof failure === 'object' && typeof failure.message === 'string') return failure.message
  return String(failure)
}
