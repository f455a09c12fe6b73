// The page's only way to the program: the shell's script-message handler `vantorel`,
// which answers each message with the command's result or rejects with its error text.

// Calls command `cmd` with argument object `args`. Resolves with the reply value (the
// command's JSON result; a text result as a string); rejects with the error text.
export function invoke(cmd, args = {}) {
  const handler = globalThis.window?.webkit?.messageHandlers?.vantorel
  if (!handler) return Promise.reject('bridge_unavailable')
  let reply
  try {
    reply = handler.postMessage({ cmd, args })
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
