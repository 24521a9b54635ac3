#!/usr/bin/env node
// Development login server: the two sign-in operations on 127.0.0.1, with
// accounts that provoke each failure the sign-in page must show.
//
//   node scripts/dev-servers/login.mjs [port]      (or LOGIN_PORT; default 18731)
//
// Codes are printed on the console; GET /__test/last-code?keywords=... returns
// the last code sent to an account (loopback only, for tests).
//
// Special accounts (the phone number, or the part before "@" of an e-mail):
//   refuse / 13900000001    code request and sign-in refused with a message
//   nonjson / 13900000002   answers 200 with a body that is not JSON
//   status500 / 13900000003 answers 500 with a JSON message
//   status502 / 13900000004 answers 502 with an empty body
//   nojwt / 13900000005     sign-in accepted but answered without jwt_token
//   slow / 13900000006      answers after 3 seconds
import http from 'node:http'
import { randomInt, randomBytes } from 'node:crypto'
import { pathToFileURL } from 'node:url'

const CODE_PATH = '/api/ComprehensiveProject/weChatVerifyCode'
const VERIFY_PATH = '/api/wxApp/qywx/code2Session'
const CODE_TTL_MS = 5 * 60 * 1000

const SPECIAL = {
  refuse: 'refuse',
  '13900000001': 'refuse',
  nonjson: 'nonjson',
  '13900000002': 'nonjson',
  status500: 'status500',
  '13900000003': 'status500',
  status502: 'status502',
  '13900000004': 'status502',
  nojwt: 'nojwt',
  '13900000005': 'nojwt',
  slow: 'slow',
  '13900000006': 'slow',
}

function specialOf(keywords) {
  const local = String(keywords).split('@')[0]
  return Object.hasOwn(SPECIAL, local) ? SPECIAL[local] : ''
}

// The app's own origin, the opaque origin, and local development servers.
function allowedOrigin(origin) {
  if (origin === 'app://localhost' || origin === 'null') return true
  return /^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?$/.test(origin ?? '')
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = []
    let size = 0
    req.on('data', (c) => {
      size += c.length
      if (size > 64 * 1024) {
        reject(new Error('body too large'))
        req.destroy()
      } else chunks.push(c)
    })
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
    req.on('error', reject)
  })
}

export function createLoginServer({ log = console.log } = {}) {
  const codes = new Map() // keywords → { code, expires }

  function send(res, status, body, headers = {}) {
    const text = typeof body === 'string' ? body : JSON.stringify(body)
    res.writeHead(status, {
      'Content-Type': typeof body === 'string' ? 'text/html; charset=utf-8' : 'application/json; charset=utf-8',
      ...headers,
    })
    res.end(text)
  }

  // Answers the failure modes shared by both operations; false when none applies.
  function failure(res, mode, refusal) {
    switch (mode) {
      case 'refuse':
        send(res, 200, { code: 403, message: refusal })
        return true
      case 'nonjson':
        send(res, 200, '<html><body>gateway maintenance</body></html>')
        return true
      case 'status500':
        send(res, 500, { code: 500, message: '登录服务内部错误' })
        return true
      case 'status502':
        res.writeHead(502)
        res.end()
        return true
      default:
        return false
    }
  }

  async function handle(req, res) {
    const origin = req.headers.origin
    const cors = {}
    if (origin !== undefined && allowedOrigin(origin)) {
      cors['Access-Control-Allow-Origin'] = origin
      cors['Vary'] = 'Origin'
    }
    for (const [k, v] of Object.entries(cors)) res.setHeader(k, v)

    const url = new URL(req.url, 'http://127.0.0.1')
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Methods': 'POST, OPTIONS',
        'Access-Control-Allow-Headers': 'Content-Type',
        'Access-Control-Max-Age': '600',
      })
      res.end()
      return
    }

    if (req.method === 'GET' && url.pathname === '/__test/last-code') {
      const entry = codes.get(url.searchParams.get('keywords') ?? '')
      send(res, entry ? 200 : 404, entry ? { code: entry.code } : { message: 'no code' })
      return
    }

    if (req.method !== 'POST' || (url.pathname !== CODE_PATH && url.pathname !== VERIFY_PATH)) {
      send(res, 404, { code: 404, message: '接口不存在' })
      return
    }

    let body
    try {
      body = JSON.parse(await readBody(req))
    } catch {
      send(res, 400, { code: 400, message: '请求格式错误' })
      return
    }
    const keywords = typeof body?.keywords === 'string' ? body.keywords : ''
    if (keywords === '') {
      send(res, 200, { code: 400, message: '缺少手机号或邮箱' })
      return
    }
    const mode = specialOf(keywords)
    if (mode === 'slow') await new Promise((r) => setTimeout(r, 3000))

    if (url.pathname === CODE_PATH) {
      if (failure(res, mode, '该账号未绑定企业微信')) return
      const code = String(randomInt(0, 1_000_000)).padStart(6, '0')
      codes.set(keywords, { code, expires: Date.now() + CODE_TTL_MS })
      log(`[login] code for ${keywords}: ${code} (notify "${body.notify_msg ?? ''}")`)
      send(res, 200, { code: 200, message: '发送成功' })
      return
    }

    if (failure(res, mode, '验证码错误或已过期')) return
    const entry = codes.get(keywords)
    const given = typeof body.verify_code === 'string' ? body.verify_code : ''
    if (!entry || entry.expires < Date.now() || entry.code !== given) {
      send(res, 200, { code: 401, message: '验证码错误或已过期' })
      return
    }
    codes.delete(keywords)
    const token = randomBytes(16).toString('hex')
    const data = {
      token,
      jwt_token: mode === 'nojwt' ? '' : `dev.${randomBytes(24).toString('base64url')}`,
      name: keywords.includes('@') ? '' : `用户${keywords.slice(-4)}`,
      username: keywords.includes('@') ? keywords.split('@')[0] : '',
      keywords,
    }
    log(`[login] signed in ${keywords}`)
    send(res, 200, mode === 'nojwt' ? { code: 200, message: '', data } : { code: 200, message: '登录成功', data })
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch(() => {
      if (!res.headersSent) send(res, 500, { code: 500, message: 'internal error' })
      else res.end()
    })
  })
  // For tests that run the server in their own process.
  server.lastCode = (keywords) => codes.get(keywords)?.code ?? null
  return server
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const port = Number(process.argv[2] ?? process.env.LOGIN_PORT ?? 18731)
  const server = createLoginServer()
  server.listen(port, '127.0.0.1', () => {
    console.log(`[login] listening on http://127.0.0.1:${server.address().port}/api`)
  })
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => server.close(() => process.exit(0)))
}
