export interface StandInCall {
  cmd: string
  args: Record<string, unknown>
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}

export class StandInShell {
  calls: StandInCall[]
  keyRule: (path: string) => string
  reset(): void
  respond(cmd: string, fn: (args: Record<string, unknown>, shell: StandInShell) => unknown): this
  emit(event: string, payload: unknown): boolean
  last(cmd: string): StandInCall
  count(cmd: string): number
  install(runScript: (win: Window) => void, win?: Window): this
}

export const settle: () => Promise<void>
export const frame: () => Promise<void>
