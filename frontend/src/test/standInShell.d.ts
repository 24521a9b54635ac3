export interface StandInCall {
  cmd: string
  args: Record<string, unknown>
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}

export class StandInShell {
  calls: StandInCall[]
  handlers: Map<string, Set<(payload: unknown) => void>>
  refuse: Map<string, unknown>
  holdListens: boolean
  pendingListens: { event: string; resolve: () => void; reject: (reason: unknown) => void }[]
  unlistened: string[]
  keyRule: (path: string) => string
  reset(): void
  respond(cmd: string, fn: (args: Record<string, unknown>, shell: StandInShell) => unknown): this
  invoke: (cmd: string, args?: object) => Promise<unknown>
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>
  emit(event: string, payload: unknown): void
  listenerCount(event: string): number
  last(cmd: string): StandInCall
  count(cmd: string): number
  install(win?: Window): this
}

export const settle: () => Promise<void>
export const frame: () => Promise<void>
