// An in-memory stand-in for the bridge module's calls and events, for the
// mark page's tests. Calls stay pending until the test answers them.

type Handler = (payload: unknown) => void

export interface PendingCall {
  cmd: string
  args: Record<string, unknown>
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}

interface PendingListen {
  event: string
  resolve: () => void
  reject: (reason: unknown) => void
}

export class FakeShell {
  calls: PendingCall[] = []
  handlers = new Map<string, Set<Handler>>()
  /** Events whose registration is refused, with the refusal. */
  refuse = new Map<string, unknown>()
  /** While set, registrations wait in `pendingListens` until settled by the test. */
  holdListens = false
  pendingListens: PendingListen[] = []
  unlistened: string[] = []
  /** The path key in force; the default is the build's own (the text unchanged). */
  keyRule: (path: string) => string = (p) => p

  reset(): void {
    this.calls = []
    this.handlers.clear()
    this.refuse.clear()
    this.holdListens = false
    this.pendingListens = []
    this.unlistened = []
    this.keyRule = (p) => p
  }

  invoke = (cmd: string, args?: object): Promise<unknown> =>
    new Promise((resolve, reject) => {
      this.calls.push({ cmd, args: (args ?? {}) as Record<string, unknown>, resolve, reject })
    })

  listen = (event: string, handler: Handler): Promise<() => void> => {
    const unlisten = () => {
      this.handlers.get(event)?.delete(handler)
      this.unlistened.push(event)
    }
    const register = () => {
      if (!this.handlers.has(event)) this.handlers.set(event, new Set())
      this.handlers.get(event)!.add(handler)
      return unlisten
    }
    if (this.refuse.has(event)) return Promise.reject(this.refuse.get(event))
    if (!this.holdListens) return Promise.resolve(register())
    return new Promise((resolve, reject) => {
      this.pendingListens.push({ event, resolve: () => resolve(register()), reject })
    })
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.handlers.get(event) ?? []) h(payload)
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0
  }

  /** The latest call of a command; fails the test when there is none. */
  last(cmd: string): PendingCall {
    const call = [...this.calls].reverse().find((c) => c.cmd === cmd)
    if (!call) throw new Error(`no call of ${cmd}; calls: ${this.calls.map((c) => c.cmd).join(', ')}`)
    return call
  }

  count(cmd: string): number {
    return this.calls.filter((c) => c.cmd === cmd).length
  }
}

export const fake = new FakeShell()

/** Lets pending promise callbacks run. */
export const settle = () => new Promise<void>((r) => setTimeout(r, 0))

/** Lets the page apply the progress events received so far (they are applied once per frame). */
export const frame = () => new Promise<void>((r) => setTimeout(r, 25))
