// Sign-in, the session and the main frame in the real program, against the development login
// server that tests/e2e/run starts on the build's login address.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, statSync } from 'node:fs'
import path from 'node:path'
import { click, env, fill, lastCode, restartApp, route, screenshot, setLocalStorage, shotsBothThemes, startApp, waitFor } from './app.mjs'

const SESSION_KEYS = ['token', 'jwt-token', 'login_time', 'user_info']
const HOURS_120 = 120 * 60 * 60 * 1000

const ACCOUNT = 'input[name="username"]'
const CODE = '#login-code'
const CODE_BUTTON = '.code-btn'
const SUBMIT = '.submit-btn'

function storage(session, keys) {
  return session.execute(
    'return Object.fromEntries(arguments[0].map((k) => [k, localStorage.getItem(k)]))', [keys])
}

function text(session, css) {
  return session.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', [css])
}

function theme(session) {
  return session.execute('return document.documentElement.dataset.theme')
}

async function onRoute(session, path, what) {
  await waitFor(async () => (await route(session)) === path, { what: what ?? `the route ${path}` })
}

// The sign-in page is drawn (its chunk is loaded on demand after the route settles).
async function onSignInPage(session) {
  await waitFor(() => session.execute('return !!document.querySelector(arguments[0])', [SUBMIT]), {
    what: 'the sign-in form',
  })
}

async function toastWith(session, kind, message) {
  return waitFor(
    () => session.execute(
      `return [...document.querySelectorAll('#toast-root .toast-' + arguments[0])]
         .some((t) => t.textContent === arguments[1])`, [kind, message]),
    { what: `the ${kind} toast "${message}"` })
}

async function signIn(session, account) {
  await fill(session, ACCOUNT, account)
  await click(session, CODE_BUTTON)
  await toastWith(session, 'ok', '验证码已发送到企业微信')
  assert.match(await text(session, CODE_BUTTON), /^1[12]\d 秒后重新获取$/)
  const code = await waitFor(() => lastCode(account), { what: `the code for ${account}` })
  await fill(session, CODE, code)
  await click(session, SUBMIT)
}

describe('sign-in and the main frame', { skip: !env.loginApi && 'the build has no local login server' }, () => {
  let session
  before(async () => {
    session = await startApp()
    await session.execute('localStorage.clear()')
    await session.refresh()
    await waitFor(() => session.execute('return document.readyState === "complete"'), { what: 'a fresh page' })
  })
  after(async () => {
    // The profile is shared with the other test files of this run.
    await session?.execute('localStorage.clear()').catch(() => {})
    await session?.delete()
  })

  test('starts signed out on the sign-in page with "redirect" set to "/"', async () => {
    await onRoute(session, '/login?redirect=/')
    await onSignInPage(session)
    const page = await session.execute(
      `const q = (s) => document.querySelector(s);
       const card = q('.login-card').getBoundingClientRect();
       const theme = q('.login-theme').getBoundingClientRect();
       return {
         name: q('.brand-name').textContent, sub: q('.brand-sub').textContent,
         labels: [...document.querySelectorAll('.field-label')].map((e) => e.textContent),
         placeholders: [q(arguments[0]).placeholder, q(arguments[1]).placeholder],
         codeButton: q(arguments[2]).textContent.trim(), submit: q(arguments[3]).textContent.trim(),
         help: [...document.querySelectorAll('.help p')].map((e) => e.textContent),
         cardWidth: card.width, cardCentre: Math.round(card.left + card.width / 2), windowCentre: innerWidth / 2,
         themeTop: theme.top, themeRight: innerWidth - theme.right,
       }`, [ACCOUNT, CODE, CODE_BUTTON, SUBMIT])
    assert.deepEqual(page, {
      name: '澜禾工具箱', sub: '请使用企业微信账号登录',
      labels: ['手机号 / 企微邮箱', '验证码'],
      placeholders: ['11 位手机号或 name@qorin.example', '企微收到的验证码'],
      codeButton: '获取验证码', submit: '登录',
      help: ['先输入与企业微信绑定的手机号或企微邮箱', '点击「获取验证码」，验证码会发送到企业微信', '录入验证码后点击登录即可'],
      cardWidth: 388, cardCentre: page.windowCentre, windowCentre: page.windowCentre,
      themeTop: 16, themeRight: 18,
    })
    assert.equal(await theme(session), 'dark')
    await screenshot(session, 'signin-dark')
  })

  test('the card and its buttons stay where they are as field errors come and go', async () => {
    const places = () => session.execute(`const r = (s) => { const b = document.querySelector(s).getBoundingClientRect()
        return [b.left, b.top, b.width, b.height].map(Math.round).join(',') }
      return { card: r('.login-card'), code: r(arguments[0]), submit: r(arguments[1]),
        errors: [...document.querySelectorAll('.field-error')].map((e) => e.textContent) }`, [CODE_BUTTON, SUBMIT])
    const still = async (errors, what) => {
      const now = await places()
      assert.deepEqual(now.errors, errors, what)
      assert.deepEqual({ ...now, errors: [] }, { ...rest, errors: [] }, what)
    }
    const rest = await places()
    assert.deepEqual(rest.errors, [])
    await click(session, SUBMIT)
    await still(['请输入手机号 / 企微邮箱', '请输入验证码'], 'both errors after a sign-in with nothing typed')
    await shotsBothThemes(session, 'signin-field-errors')
    await fill(session, ACCOUNT, '1380013')
    await still(['请输入验证码'], 'typing clears the first error')
    await fill(session, CODE, '12')
    await still([], 'typing clears the second')
    await click(session, CODE_BUTTON)
    await still(['请输入正确的手机号或 @qorin.example 邮箱'], 'a code asked for a wrong account')
  })

  test('a refused account sees the server\'s message; a failed sign-in shows it as a banner', async () => {
    await fill(session, ACCOUNT, '13900000001')
    await click(session, CODE_BUTTON)
    await toastWith(session, 'err', '该账号未绑定企业微信')
    assert.equal(await text(session, CODE_BUTTON), '获取验证码', 'no cool-down after a refusal')

    const rows = [
      { account: '13900000001', banner: '验证码错误或已过期' },
      { account: '13900000004', banner: '请求失败（502）' },
      { account: '13900000002', banner: '登录失败：未收到有效的认证令牌' },  // a body that is not JSON
    ]
    for (const row of rows) {
      await fill(session, ACCOUNT, row.account)
      await fill(session, CODE, '123456')
      await click(session, SUBMIT)
      await waitFor(async () => (await text(session, '.login-error')) === row.banner, {
        what: `the banner "${row.banner}" for ${row.account}`,
      })
      assert.equal(await route(session), '/login?redirect=/')
    }
    await screenshot(session, 'signin-error')
    assert.deepEqual(await storage(session, SESSION_KEYS), { token: null, 'jwt-token': null, login_time: null, user_info: null })
  })

  test('a code from the login server signs the user in and lands on the home page', async () => {
    await session.refresh()
    await onSignInPage(session)
    const started = Date.now()
    await signIn(session, '13800138000')
    await onRoute(session, '/', 'the home page after sign-in')
    await waitFor(() => session.execute('return !!document.querySelector(".tool-card")'), { what: 'the home page' })

    const stored = await storage(session, [...SESSION_KEYS, 'login_keywords'])
    assert.match(stored.token, /^[0-9a-f]{32}$/)
    assert.match(stored['jwt-token'], /^dev\./)
    assert.ok(Number(stored.login_time) >= started && Number(stored.login_time) <= Date.now(), stored.login_time)
    assert.equal(JSON.parse(stored.user_info).name, '用户8000')
    assert.equal(stored.login_keywords, '13800138000')

    const frame = await session.execute(
      `const all = (s) => [...document.querySelectorAll(s)].map((e) => e.textContent.replace(/\\s+/g, ' ').trim());
       const q = (s) => document.querySelector(s);
       const sidebar = q('.sidebar').getBoundingClientRect();
       const topbar = q('.topbar').getBoundingClientRect();
       return {
         title: q('.page-title').textContent, tutorial: !!q('.tutorial-btn'),
         user: q('.user-name').textContent, userTip: q('.user-chip').title,
         nav: all('.nav-link'), groups: all('.nav-group'),
         cards: all('.tool-card .tool-name'), hero: q('.hero h1').textContent,
         sidebarWidth: sidebar.width, topbarHeight: topbar.height,
       }`)
    assert.deepEqual(frame, {
      title: '工具主页', tutorial: false, user: '用户8000', userTip: '13800138000',
      nav: ['🏠工具主页', '🏷️批量打标', '🔍标签检测', '🎞️视频转码'], groups: ['标签工具', '视频工具'],
      cards: ['批量打标', '标签检测', '视频转码', '更多工具'], hero: '澜禾工具箱',
      sidebarWidth: 208, topbarHeight: 54,
    })
  })

  test('a reload keeps the session and the route', async () => {
    await click(session, '.tool-card:nth-child(2)')
    await onRoute(session, '/tools/inspect')
    await session.refresh()
    await waitFor(async () => (await text(session, '.page-title')) === '标签检测', { what: 'the inspect page after reload' })
    assert.equal(await route(session), '/tools/inspect')
    assert.equal(await text(session, '.user-name'), '用户8000')
    await click(session, '.brand')
    await onRoute(session, '/')
    await screenshot(session, 'home-dark')  // no toast left after the reload
  })

  test('the theme button switches the theme, and the choice and the session survive a restart', async () => {
    assert.equal(await theme(session), 'dark')
    await click(session, '.topbar .theme-btn')
    await waitFor(async () => (await theme(session)) === 'light', { what: 'the light theme' })
    const button = await session.execute('const b = document.querySelector(".topbar .theme-btn"); return [b.textContent, b.title]')
    assert.deepEqual(button, ['🌙', '切换到深色主题'])
    assert.deepEqual(await storage(session, ['app_theme']), { app_theme: 'light' })
    const background = () => session.execute('return getComputedStyle(document.body).backgroundColor')
    await waitFor(async () => (await background()) === 'rgb(243, 245, 249)', { what: 'the light background' })
    await screenshot(session, 'home-light')

    session = await restartApp(session)
    assert.equal(await theme(session), 'light')
    await onRoute(session, '/', 'the home page after a restart')
    await waitFor(async () => (await text(session, '.user-name')) === '用户8000', { what: 'the user chip after a restart' })
    // The storage that carried them: the view's profile under the user's data folder, private.
    const profile = path.join(process.env.XDG_DATA_HOME, 'com.qorin.toolbox')
    assert.equal(statSync(profile).mode & 0o777, 0o700)
    assert.ok(readdirSync(path.join(profile, 'localstorage')).some((f) => f.startsWith('app_localhost')))
  })

  test('sign-out returns to the sign-in page, prefilled with the last account', async () => {
    await click(session, '.topbar .btn-ghost:not(.theme-btn)')
    await onRoute(session, '/login')
    await onSignInPage(session)
    assert.equal(await session.execute('return document.querySelector(arguments[0]).value', [ACCOUNT]), '13800138000')
    assert.deepEqual(await storage(session, [...SESSION_KEYS, 'login_keywords']), {
      token: null, 'jwt-token': null, login_time: null, user_info: null, login_keywords: '13800138000',
    })
    assert.equal(await theme(session), 'light')
    await screenshot(session, 'signin-light')
  })

  test('a session signed in 120 hours ago is cleared at start; the form keeps the last account', async () => {
    await setLocalStorage(session, {
      token: 'old-token', 'jwt-token': 'old-jwt', login_time: String(Date.now() - HOURS_120),
      user_info: JSON.stringify({ name: '旧用户' }), login_keywords: 'dev@qorin.example',
    }, { reload: false })
    session = await restartApp(session)
    await onRoute(session, '/login?redirect=/')
    await onSignInPage(session)
    assert.deepEqual(await storage(session, [...SESSION_KEYS, 'login_keywords']), {
      token: null, 'jwt-token': null, login_time: null, user_info: null, login_keywords: 'dev@qorin.example',
    })
    assert.equal(await session.execute('return document.querySelector(arguments[0]).value', [ACCOUNT]), 'dev@qorin.example')
  })
})
