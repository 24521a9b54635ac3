#!/usr/bin/env node
// Development update server: answers the program's update check on 127.0.0.1 and serves the
// packages it announces, signed with the build's development key through Debian's minisign.
//
//   node scripts/dev-servers/update.mjs [port] [--key SECRET_KEY] [--path ENDPOINT_PATH]
//   (or UPDATE_PORT; default 18732; the key defaults to build/updater-dev.key, made by the build)
//
// It answers "no update" (204) until told otherwise. Test endpoints, loopback only:
//   POST /__test/release  {version, notes?, date?, package (Base64 bytes) | packageFile,
//                          size?: false to leave the size out, tamper?: sign other bytes,
//                          legacy?: a legacy signature, chunkDelayMs?: a slow download}
//   POST /__test/fail     {mode: "500" | "badjson" | "deep" | "missing-package" | null}
//                         ("deep": valid JSON nested 100,000 levels, about 200 KB)
//   POST /__test/reset    no release, no failure, counters at 0
//   GET  /__test/stats    {checks, downloads}
import http from 'node:http'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
export const DEFAULT_PATH = '/api/orvex_app/latest_release'
const CHUNK = 64 * 1024

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
    req.on('error', reject)
  })
}

// The whole minisign signature file of `bytes`.
function sign(bytes, secretKey, { legacy = false, comment }) {
  const dir = mkdtempSync(path.join(tmpdir(), 'nimbrel-update-'))
  try {
    const file = path.join(dir, 'package')
    writeFileSync(file, bytes)
    const args = ['-S', '-s', secretKey, '-m', file, '-x', `${file}.minisig`, '-t', comment]
    if (legacy) args.splice(1, 0, '-l')
    execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] })
    return readFileSync(`${file}.minisig`)
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export function createUpdateServer({ secretKey, endpointPath = DEFAULT_PATH, log = console.log } = {}) {
  let release = null // { answer, bytes, sizeKnown, chunkDelayMs }
  let failure = null
  let stats = { checks: 0, downloads: 0 }
  let serial = 0

  function json(res, status, body) {
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' })
    res.end(JSON.stringify(body))
  }

  async function publish(options) {
    if (!secretKey) throw new Error('no signing key: start the server with --key')
    if (typeof options.version !== 'string') throw new Error('version must be text')
    const bytes = options.packageFile ? readFileSync(options.packageFile) : Buffer.from(options.package ?? '', 'base64')
    // A tampered release is signed over other bytes than those served.
    const signed = options.tamper ? Buffer.concat([bytes, Buffer.from('tampered')]) : bytes
    const signature = sign(signed, secretKey, { legacy: options.legacy, comment: `nimbrel ${options.version}` })
    const url = `http://127.0.0.1:${server.address().port}/packages/${++serial}/nimbrel-${options.version}`
    const pkg = { url, signature: signature.toString('base64') }
    if (options.size !== false) pkg.size = bytes.length
    release = {
      answer: { version: options.version, notes: options.notes ?? '', date: options.date ?? new Date().toISOString(), package: pkg },
      bytes,
      sizeKnown: options.size !== false,
      chunkDelayMs: Number(options.chunkDelayMs ?? 0),
      serial,
    }
    log(`[update] published ${options.version} (${bytes.length} bytes)`)
    return release.answer
  }

  async function sendPackage(res, id) {
    stats.downloads++
    if (!release || release.serial !== id || failure === 'missing-package') return json(res, 404, { message: 'no such package' })
    const { bytes, sizeKnown, chunkDelayMs } = release
    const headers = { 'Content-Type': 'application/octet-stream' }
    if (sizeKnown) headers['Content-Length'] = String(bytes.length)
    res.writeHead(200, headers)
    for (let at = 0; at < bytes.length; at += CHUNK) {
      if (res.destroyed) return
      if (!res.write(bytes.subarray(at, at + CHUNK))) await new Promise((r) => res.once('drain', r))
      if (chunkDelayMs) await sleep(chunkDelayMs)
    }
    res.end()
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    try {
      if (req.method === 'GET' && url.pathname === endpointPath) {
        stats.checks++
        log(`[update] check ${url.search}`)
        if (failure === '500') return json(res, 500, { message: 'update server failure' })
        if (failure === 'badjson') {
          res.writeHead(200, { 'Content-Type': 'application/json' })
          return res.end('{"version": "0.9.')
        }
        if (failure === 'deep') {
          res.writeHead(200, { 'Content-Type': 'application/json' })
          return res.end('['.repeat(100000) + ']'.repeat(100000))
        }
        if (!release) {
          res.writeHead(204)
          return res.end()
        }
        return json(res, 200, release.answer)
      }
      const pkg = /^\/packages\/(\d+)\//.exec(url.pathname)
      if (req.method === 'GET' && pkg) return await sendPackage(res, Number(pkg[1]))
      if (url.pathname.startsWith('/__test/')) {
        const body = req.method === 'POST' ? JSON.parse((await readBody(req)) || '{}') : {}
        switch (url.pathname) {
          case '/__test/release': return json(res, 200, await publish(body))
          case '/__test/fail': failure = body.mode ?? null; return json(res, 200, { failure })
          case '/__test/reset': release = null; failure = null; stats = { checks: 0, downloads: 0 }; return json(res, 200, {})
          case '/__test/stats': return json(res, 200, stats)
        }
      }
      json(res, 404, { message: 'not found' })
    } catch (e) {
      json(res, 400, { message: String(e?.message ?? e) })
    }
  })
  return server
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = process.argv.slice(2)
  const option = (name) => {
    const at = args.indexOf(name)
    return at >= 0 ? args.splice(at, 2)[1] : undefined
  }
  const secretKey = option('--key') ?? path.join(here, '..', '..', 'build', 'updater-dev.key')
  const endpointPath = option('--path') ?? DEFAULT_PATH
  const port = Number(args[0] ?? process.env.UPDATE_PORT ?? 18732)
  const server = createUpdateServer({ secretKey, endpointPath })
  server.listen(port, '127.0.0.1', () => {
    console.log(`[update] listening on http://127.0.0.1:${server.address().port}${endpointPath} (signing with ${secretKey})`)
  })
}
