// The native side of the window shell, for the page tests and the screenshots of the built page
// in a browser. The page runs with the real page script (src/shell/page_script.js, which
// `install` runs); this answers its command endpoint and sends it events, as the native side does.
// A call stays pending until it is answered: by the test through `last(cmd)`, or at once by a
// responder set with `respond(cmd, fn)`.

const ENDPOINT = 'app://localhost/__ipc/'

export class StandInShell {
  #win = null

  constructor() {
    this.reset()
  }

  /** Forgets the calls and the responders. The page's listeners are the page's own: they stay. */
  reset() {
    /** Every call in order: { cmd, args, resolve, reject }. */
    this.calls = []
    this.responders = new Map()
    /** The path key in force for tests that fake another platform's rule. */
    this.keyRule = (p) => p
  }

  /** Answers every later call of `cmd` with fn(args): a value, a promise, or a throw for a rejection. */
  respond(cmd, fn) {
    this.responders.set(cmd, fn)
    return this
  }

  // The page script's fetch: a command's answer as the native side sends it, 200 with the JSON
  // answer or 500 with the message text.
  #endpoint = (url, init) => {
    const target = String(url)
    if (!target.startsWith(ENDPOINT)) return Promise.reject(new TypeError(`the stand-in shell serves no ${target}`))
    return new Promise((done) => {
      const answer = (status, body) => done(new Response(body, { status }))
      const call = {
        cmd: decodeURIComponent(target.slice(ENDPOINT.length)),
        args: JSON.parse(init.body),
        resolve: (value) => answer(200, JSON.stringify(value ?? null)),
        reject: (reason) => answer(500, String(reason)),
      }
      this.calls.push(call)
      const fn = this.responders.get(call.cmd)
      if (fn) Promise.resolve().then(() => fn(call.args, this)).then(call.resolve, call.reject)
    })
  }

  /**
   * Sends an event as the native side does, its payload as JSON text to the page script's
   * dispatcher. Whether the page listens for it.
   */
  emit(event, payload) {
    return this.#win?.__shell?.__emit(event, JSON.stringify(payload ?? null)) ?? false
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

  /**
   * Runs the page script in `win` (`runScript(win)`: the real script, filled in) with this as the
   * native side. Once per window, as the script defines its window shell for good.
   */
  install(runScript, win = window) {
    const fetch = win.fetch
    win.fetch = this.#endpoint
    try {
      runScript(win)
    } finally {
      win.fetch = fetch
    }
    if (!win.__shell) throw new Error('the page script defined no window shell')
    this.#win = win
    return this
  }
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise((r) => setTimeout(r, 0))

/** Lets a page apply the progress events received so far (they are applied once per frame). */
export const frame = () => new Promise((r) => setTimeout(r, 25))
