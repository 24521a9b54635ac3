export interface LoginServer {
  listen(port: number, host: string, callback: () => void): LoginServer
  close(callback?: () => void): LoginServer
  address(): { port: number } | string | null
  /** The last code sent to an account, or null. */
  lastCode(keywords: string): string | null
}
export function createLoginServer(options?: { log?: (line: string) => void }): LoginServer
