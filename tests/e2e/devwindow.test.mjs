// The development window: a development-window build of the program (test builds make one beside
// the program) loads its page from the development server on 127.0.0.1:1420, under the
// development policy, and its page calls commands as the embedded one does. The server here is
// a real one on that port, serving the built page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import path from 'node:path'
import { env, invoke, screenshot, startApp, waitFor } from './app.mjs'

const binary = path.join(path.dirname(env.app), 'nimbrel-dev-window')
const dist = path.resolve('frontend/dist')
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }

// What the server saw: request paths, and WebSocket upgrade requests.
const seen = { paths: [], upgrades: [] }

function serveDist(request, response) {
  const url = new URL(request.url, 'http://127.0.0.1:1420')
  seen.paths.push(url.pathname)
  const name = url.pathname === '/' ? '/index.html' : url.pathname
  const file = path.join(dist, path.normalize(name))
  if (!file.startsWith(dist + path.sep) || !existsSync(file)) {
    response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found')
    return
  }
  response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' })
  response.end(readFileSync(file))
}

// Takes 127.0.0.1:1420. Another run (or a developer's Vite) may hold it: wait for it a while,
// saying so, and give up with null rather than touch the other server.
async function listenOn1420({ waitMs = 90_000 } = {}) {
  const deadline = Date.now() + waitMs
  let told = false
  for (;;) {
    const server = createServer(serveDist)
    server.on('upgrade', (request, socket) => {
      seen.upgrades.push(request.url)
      socket.destroy()
    })
    const outcome = await new Promise((resolve) => {
      server.once('error', (e) => resolve(e))
      server.listen(1420, '127.0.0.1', () => resolve(null))
    })
    if (outcome === null) return server
    if (outcome.code !== 'EADDRINUSE') throw outcome
    if (Date.now() > deadline) return null
    if (!told) {
      console.log('devwindow: 127.0.0.1:1420 is in use by another process; waiting for it to be free')
      told = true
    }
    await new Promise((r) => setTimeout(r, 1000))
  }
}

describe('development window', () => {
  let server
  let session
  let why

  before(async () => {
    if (!existsSync(binary)) { why = `${binary} is not built (a release configuration makes none)`; return }
    if (!existsSync(path.join(dist, 'index.html'))) { why = 'the page is not built'; return }
    server = await listenOn1420()
    if (!server) { why = '127.0.0.1:1420 stayed in use by another process; the development window was not tried'; return }
    session = await startApp({ binary })
  })
  after(async () => {
    await session?.delete()
    await new Promise((r) => (server ? server.close(r) : r()))
  })

  test('loads the page from the development server and sends a command', async (t) => {
    if (why) return t.skip(why)
    assert.match(await session.url(), /^http:\/\/127\.0\.0\.1:1420\/(#.*)?$/)
    assert.ok(seen.paths.includes('/'), JSON.stringify(seen.paths))
    await waitFor(async () => (await session.title()) === '澜禾工具箱', { what: 'the page title' })
    const answer = await invoke(session, 'get_app_info')
    assert.equal(answer.ok, true, JSON.stringify(answer))
    assert.equal(answer.value.version, '0.3.0')
    // Refusals come back as text too: the answers are readable across the two origins.
    assert.deepEqual(await invoke(session, 'no_such_command'),
      { ok: false, error: 'command no_such_command not found', type: 'string' })
    await screenshot(session, 'devwindow')
  })

  test('the development policy: its server by HTTP and WebSocket, nothing else', async (t) => {
    if (why) return t.skip(why)
    const result = await session.executeAsync(
      `const done = arguments[0];
       const blocked = [];
       document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.blockedURI));
       window.__inlineRan = false;
       const s = document.createElement('script');
       s.textContent = 'window.__inlineRan = true';
       document.head.appendChild(s);
       const ws = new WebSocket('ws://127.0.0.1:1420/hot');
       Promise.all([
         fetch('http://127.0.0.1:1420/no-such-file').then((r) => r.status, () => 'blocked'),
         fetch('http://127.0.0.1:9/other-origin').then(() => 'reached', () => 'blocked'),
         new Promise((r) => { ws.onclose = () => r('closed'); ws.onerror = () => r('closed') }),
       ]).then(([own, other]) => setTimeout(() => done({ own, other, inline: window.__inlineRan, blocked }), 200))`)
    assert.equal(result.own, 404)
    assert.equal(result.other, 'blocked')
    assert.equal(result.inline, false)
    assert.ok(result.blocked.some((u) => u.startsWith('http://127.0.0.1:9')), JSON.stringify(result.blocked))
    assert.ok(!result.blocked.some((u) => u.includes(':1420')), JSON.stringify(result.blocked))
    assert.ok(seen.upgrades.includes('/hot'), JSON.stringify(seen.upgrades))
  })

  test('navigation to another origin is refused', async (t) => {
    if (why) return t.skip(why)
    await session.execute('location.href = "https://example.invalid/"')
    await new Promise((r) => setTimeout(r, 500))
    assert.match(await session.url(), /^http:\/\/127\.0\.0\.1:1420\//)
  })
})
