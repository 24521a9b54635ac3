// The bytes the page loads before the sign-in page shows: the document, its
// start-up script and style sheet, and the sign-in route's chunks with their
// style sheets; raw and Brotli-compressed (quality 11, as embedded).
//   npm run build && node bench/initial-download.mjs
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'
import { fileURLToPath } from 'node:url'

const dist = fileURLToPath(new URL('../dist/', import.meta.url))
const read = (file) => readFileSync(join(dist, file))
const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } }).length

const html = read('index.html').toString()
const files = new Set(['index.html'])
for (const m of html.matchAll(/(?:src|href)="\/([^"]+\.(?:js|css))"/g)) files.add(m[1])

const entry = [...files].find((f) => f.endsWith('.js'))
const entryText = read(entry).toString()
const deps = JSON.parse(entryText.match(/m\.f=(\[[^\]]*\])/)?.[1] ?? '[]')
const login = entryText.match(/import\(`\.\/(Login-[^`]+\.js)`\),__vite__mapDeps\(\[([\d,]*)\]\)/)
if (!login) throw new Error('sign-in route chunk not found in ' + entry)
for (const i of login[2].split(',').filter(Boolean)) files.add(deps[Number(i)])

// Static imports of the sign-in chunks (the entry is already counted).
const queue = [...files].filter((f) => f.endsWith('.js') && f !== entry)
while (queue.length) {
  const file = queue.pop()
  for (const m of read(file).toString().matchAll(/from"\.\/([^"]+\.js)"/g)) {
    const dep = `assets/${m[1]}`
    if (!files.has(dep)) {
      files.add(dep)
      queue.push(dep)
    }
  }
}

let raw = 0
let compressed = 0
const rows = [...files].map((file) => {
  const bytes = read(file)
  const row = { file, bytes: bytes.length, brotli: brotli(bytes) }
  raw += row.bytes
  compressed += row.brotli
  return row
})
console.table(rows)
const scripts = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js'))
const largest = scripts.map((f) => ({ f, n: read(`assets/${f}`).length })).sort((a, b) => b.n - a.n)[0]
console.log(`initial download: ${raw} bytes, ${compressed} bytes Brotli, ${files.size} files`)
console.log(`largest script: ${largest.f} ${largest.n} bytes (limit 113557)`)
if (largest.n >= 113557) process.exitCode = 1
