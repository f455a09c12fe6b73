// The page's only way to the program. Two shells carry it:
// - WebKitGTK: the script-message handler `vantorel`, whose postMessage answers each
//   message with a promise of the command's result;
// - the Windows web view: the global function `vantorelInvoke`, bound by the program,
//   which returns a promise of the command's result.
// Both take the message {cmd, args}; the first present is used, WebKitGTK first. Through
// the bound function the message also carries `secret`, the first segment of the page's
// own address (/<secret>/index.html): the program runs no command of a call without it,
// since its library would hand it calls of any document shown in the window.

// The run's secret in a path of the form /<secret>/<file> (the file may be empty);
// empty for any other path.
export function pageSecret(pathname) {
  const parts = String(pathname || '').split('/')
  return parts.length === 3 && parts[0] === '' ? parts[1] : ''
}

function transport() {
  const w = globalThis.window
  const handler = w?.webkit?.messageHandlers?.vantorel
  if (handler && typeof handler.postMessage === 'function') return (message) => handler.postMessage(message)
  if (typeof w?.vantorelInvoke === 'function') {
    const secret = pageSecret(w.location?.pathname)
    return (message) => w.vantorelInvoke(secret ? { ...message, secret } : message)
  }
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
