// Helpers shared by the end-to-end tests: the program under WebDriver, page scripts, local
// storage, screenshots. tests/e2e/run sets the environment these read.
import { execFileSync } from 'node:child_process'
import { mkdir } from 'node:fs/promises'
import path from 'node:path'
import { Session, waitFor } from './webdriver.mjs'

export const env = {
  driver: process.env.NIMBREL_E2E_DRIVER,
  app: process.env.NIMBREL_E2E_APP,
  artifacts: process.env.NIMBREL_E2E_ARTIFACTS,
  loginApi: process.env.NIMBREL_E2E_LOGIN_API,
}

if (!env.driver || !env.app || !env.artifacts) {
  throw new Error('run the end-to-end tests through tests/e2e/run BUILD_DIR')
}

// Starts the program and waits until the page has its shell interface.
export async function startApp() {
  const session = await Session.start(env.driver, { binary: env.app, args: ['--automation'] })
  await waitFor(() => session.execute('return document.readyState === "complete" && !!window.__shell'), {
    what: 'the page and window.__shell',
  })
  return session
}

// Calls a command through the page's own interface: { ok, value } or { ok: false, error }.
export function invoke(session, cmd, args) {
  return session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__shell.invoke(cmd, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error, type: typeof error }))`,
    [cmd, args ?? {}],
  )
}

// Writes local-storage items (values as text) and reloads the page so its stores read them.
export async function setLocalStorage(session, items, { reload = true } = {}) {
  await session.execute(
    'for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v)',
    [items],
  )
  if (reload) {
    await session.refresh()
    await waitFor(() => session.execute('return document.readyState === "complete" && !!window.__shell'), {
      what: 'the page after reload',
    })
  }
}

// A signed-in user as the page keeps it, fresh now.
export function signInItems({ phone = '13800000000', email = 'dev@qorin.example', name = '测试用户' } = {}) {
  return {
    token: 'e2e-token',
    'jwt-token': 'e2e-jwt',
    login_time: String(Date.now()),
    user_info: JSON.stringify({ name, phone, email }),
    login_keywords: phone || email,
  }
}

// Saves a screenshot of the virtual display (window frame included) under the build folder's
// e2e-artifacts; gives its path. Taken from the X server: WebKit's own snapshot of a
// software-rendered view never completes under Xvfb.
export async function screenshot(_session, name) {
  await mkdir(env.artifacts, { recursive: true })
  const file = path.join(env.artifacts, `${name}.png`)
  execFileSync('import', ['-window', 'root', file], { stdio: 'ignore', timeout: 15000 })
  return file
}

export { waitFor }
