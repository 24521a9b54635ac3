import { createLoginServer, type LoginServer } from '../../../scripts/dev-servers/login.mjs'

/** The development login server on a free port of 127.0.0.1. */
export async function startLoginServer() {
  const server: LoginServer = createLoginServer({ log: () => {} })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const address = server.address()
  const port = typeof address === 'object' && address ? address.port : 0
  const origin = `http://127.0.0.1:${port}`
  return {
    base: `${origin}/api`,
    async lastCode(keywords: string): Promise<string> {
      const res = await fetch(`${origin}/__test/last-code?keywords=${encodeURIComponent(keywords)}`)
      return ((await res.json()) as { code: string }).code
    },
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  }
}
