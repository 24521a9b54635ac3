export interface LoginServer {
  listen(port: number, host: string, callback: () => void): LoginServer
  close(callback?: () => void): LoginServer
  address(): { port: number } | string | null
}
export function createLoginServer(options?: { log?: (line: string) => void }): LoginServer
