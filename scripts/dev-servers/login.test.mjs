// node --test scripts/dev-servers/
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createLoginServer } from './login.mjs'

let server
let base

before(async () => {
  server = createLoginServer({ log: () => {} })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  base = `http://127.0.0.1:${server.address().port}`
})

after(() => server.close())

const post = (path, body, headers = {}) =>
  fetch(base + path, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) })

test('a code sent to an account signs it in once', async () => {
  const keywords = 'alice_1@qorin.example'
  const sent = await post('/api/ComprehensiveProject/weChatVerifyCode', { keywords, notify_msg: '澜禾工具箱' }, { Origin: 'app://localhost' })
  assert.equal(sent.headers.get('access-control-allow-origin'), 'app://localhost')
  assert.deepEqual(await sent.json(), { code: 200, message: '发送成功' })
  const { code } = await (await fetch(`${base}/__test/last-code?keywords=${encodeURIComponent(keywords)}`)).json()
  assert.match(code, /^\d{6}$/)

  const wrong = await (await post('/api/wxApp/qywx/code2Session', { keywords, verify_code: '000000x' })).json()
  assert.equal(wrong.data, undefined)
  assert.equal(wrong.message, '验证码错误或已过期')

  const ok = await (await post('/api/wxApp/qywx/code2Session', { keywords, verify_code: code })).json()
  assert.ok(ok.data.jwt_token && ok.data.token)
  assert.equal(ok.data.username, 'alice_1')

  const again = await (await post('/api/wxApp/qywx/code2Session', { keywords, verify_code: code })).json()
  assert.equal(again.data, undefined)
})

test('preflight allows the app origin and refuses others', async () => {
  const allowed = await fetch(base + '/api/wxApp/qywx/code2Session', { method: 'OPTIONS', headers: { Origin: 'app://localhost' } })
  assert.equal(allowed.status, 204)
  assert.equal(allowed.headers.get('access-control-allow-origin'), 'app://localhost')
  assert.match(allowed.headers.get('access-control-allow-headers'), /Content-Type/)
  const other = await fetch(base + '/api/wxApp/qywx/code2Session', { method: 'OPTIONS', headers: { Origin: 'https://elsewhere.test' } })
  assert.equal(other.headers.get('access-control-allow-origin'), null)
})

test('special accounts provoke each failure', async () => {
  const cases = [
    ['refuse@qorin.example', 200, (t) => assert.equal(JSON.parse(t).message, '该账号未绑定企业微信')],
    ['13900000002', 200, (t) => assert.throws(() => JSON.parse(t))],
    ['status500@qorin.example', 500, (t) => assert.equal(JSON.parse(t).message, '登录服务内部错误')],
    ['13900000004', 502, (t) => assert.equal(t, '')],
  ]
  for (const [keywords, status, check] of cases) {
    const res = await post('/api/ComprehensiveProject/weChatVerifyCode', { keywords, notify_msg: '' })
    assert.equal(res.status, status, keywords)
    check(await res.text())
  }
})
