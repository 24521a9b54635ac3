// A stand-in for the window shell's page interface (window.__shell), used by
// the page tests and by the screenshots of the built page in a browser. A
// call stays pending until it is answered: by the test through `last(cmd)`,
// or at once by a responder set with `respond(cmd, fn)`.

export class StandInShell {
  constructor() {
    this.reset()
  }

  reset() {
    /** Every call in order: { cmd, args, resolve, reject }. */
    this.calls = []
    this.handlers = new Map()
    this.responders = new Map()
    /** Events whose registration is refused, with the refusal. */
    this.refuse = new Map()
    /** While set, registrations wait in `pendingListens` until settled. */
    this.holdListens = false
    this.pendingListens = []
    this.unlistened = []
    /** The path key in force for tests that fake another platform's rule. */
    this.keyRule = (p) => p
  }

  /** Answers every later call of `cmd` with fn(args): a value, a promise, or a throw for a rejection. */
  respond(cmd, fn) {
    this.responders.set(cmd, fn)
    return this
  }

  invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      const call = { cmd, args: args ?? {}, resolve, reject }
      this.calls.push(call)
      const fn = this.responders.get(cmd)
      if (fn) Promise.resolve().then(() => fn(call.args, this)).then(resolve, reject)
    })

  listen = (event, handler) => {
    const unlisten = () => {
      this.handlers.get(event)?.delete(handler)
      this.unlistened.push(event)
    }
    const register = () => {
      if (!this.handlers.has(event)) this.handlers.set(event, new Set())
      this.handlers.get(event).add(handler)
      return unlisten
    }
    if (this.refuse.has(event)) return Promise.reject(this.refuse.get(event))
    if (!this.holdListens) return Promise.resolve(register())
    return new Promise((resolve, reject) => {
      this.pendingListens.push({ event, resolve: () => resolve(register()), reject })
    })
  }

  emit(event, payload) {
    for (const h of [...(this.handlers.get(event) ?? [])]) h(payload)
  }

  listenerCount(event) {
    return this.handlers.get(event)?.size ?? 0
  }

  /** The latest call of a command; throws when there is none. */
  last(cmd) {
    const call = [...this.calls].reverse().find((c) => c.cmd === cmd)
    if (!call) throw new Error(`no call of ${cmd}; calls: ${this.calls.map((c) => c.cmd).join(', ')}`)
    return call
  }

  count(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).length
  }

  /** Becomes the page's window shell. */
  install(win = window) {
    win.__shell = this
    return this
  }
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise((r) => setTimeout(r, 0))

/** Lets a page apply the progress events received so far (they are applied once per frame). */
export const frame = () => new Promise((r) => setTimeout(r, 25))
