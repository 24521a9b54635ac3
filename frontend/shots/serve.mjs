// Serves dist/ with the stand-in shell, the real page script and the screenshot scenes run before
// the page's script.
//   node shots/serve.mjs [port]
import http from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { fillPageScript } from '../src/test/pageScript.js'

const here = fileURLToPath(new URL('.', import.meta.url))
const dist = join(here, '..', 'dist')
const extra = {
  '/__stand_in.js': join(here, '..', 'src', 'test', 'standInShell.js'),
  '/__scene.js': join(here, 'scenes.js'),
}
const pageScript = join(here, '..', '..', 'src', 'shell', 'page_script.js')

// The page script filled in as a development-window build fills it (this server's origin), as a
// module whose function the stand-in runs: the policy allows no eval.
async function pageScriptModule(host) {
  const text = fillPageScript(await readFile(pageScript, 'utf8'), { key: 'stand-in', devOrigin: `http://${host}` })
  return `export default function (window, location = window.location) {\n${text}}\n`
}
const POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' http://127.0.0.1:18731; " +
  "img-src 'self' data:; script-src 'self'"
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }

http
  .createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname
    try {
      if (path === '/__page_script.js') {
        res.writeHead(200, { 'Content-Type': 'text/javascript' })
        res.end(await pageScriptModule(req.headers.host))
        return
      }
      if (extra[path]) {
        res.writeHead(200, { 'Content-Type': 'text/javascript' })
        res.end(await readFile(extra[path]))
        return
      }
      const file = path === '/' ? 'index.html' : normalize(path).replace(/^(\.\.[/\\])+/, '')
      let body = await readFile(join(dist, file))
      // Module scripts run in document order: the scene installs the shell before the page starts.
      if (file === 'index.html') {
        body = body.toString().replace('<head>', '<head>\n    <script type="module" src="/__scene.js"></script>')
      }
      const headers = { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' }
      // The app's policy, with script-src 'self' as the window shell adds it.
      if (file === 'index.html') headers['Content-Security-Policy'] = POLICY
      res.writeHead(200, headers)
      res.end(body)
    } catch {
      res.writeHead(404)
      res.end()
    }
  })
  .listen(Number(process.argv[2] ?? 4173), '127.0.0.1')
