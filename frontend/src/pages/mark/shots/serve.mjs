// Serves dist/ with a stand-in shell injected before the page's script.
//   node src/pages/mark/shots/serve.mjs [port] [shell file]
import http from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = fileURLToPath(new URL('.', import.meta.url))
const dist = join(here, '..', '..', '..', '..', 'dist')
const shellFile = process.argv[3] ?? join(here, 'mark-shell.js')
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }

http
  .createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname
    try {
      if (path === '/__mark_shell.js') {
        res.writeHead(200, { 'Content-Type': 'text/javascript' })
        res.end(await readFile(shellFile))
        return
      }
      const file = path === '/' ? 'index.html' : normalize(path).replace(/^(\.\.[/\\])+/, '')
      let body = await readFile(join(dist, file))
      if (file === 'index.html') {
        body = body.toString().replace('<head>', '<head>\n    <script src="/__mark_shell.js"></script>')
      }
      res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(404)
      res.end()
    }
  })
  .listen(Number(process.argv[2] ?? 4174), '127.0.0.1')
