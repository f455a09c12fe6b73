// A scripted stand-in for the program behind invoke(): records every call and answers
// from a script of command name -> answer. An answer is a value, a Failure, a function of
// the arguments (its result or promise is the answer), or absent (the call rejects).
export class Failure {
  constructor(text) {
    this.text = text
  }
}

export function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export function createFakeBridge(script = {}) {
  const calls = []
  const invoke = (cmd, args = {}) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) })
    if (!(cmd in script)) return Promise.reject(`unscripted command ${cmd}`)
    let answer = script[cmd]
    if (typeof answer === 'function') answer = answer(args)
    return Promise.resolve(answer).then((value) => {
      if (value instanceof Failure) throw value.text
      return JSON.parse(JSON.stringify(value ?? null))
    })
  }
  return {
    script,
    calls,
    invoke,
    names: () => calls.map((c) => c.cmd),
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    count: (cmd) => calls.filter((c) => c.cmd === cmd).length,
  }
}
