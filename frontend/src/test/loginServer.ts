import { createLoginServer, type LoginServer } from '../../../scripts/dev-servers/login.mjs'

/** The development login server on a free port of 127.0.0.1. */
export async function startLoginServer() {
  const server: LoginServer = createLoginServer({ log: () => {} })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const address = server.address()
  const port = typeof address === 'object' && address ? address.port : 0
  return {
    base: `http://127.0.0.1:${port}/api`,
    lastCode: (keywords: string) => server.lastCode(keywords) ?? '',
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  }
}
