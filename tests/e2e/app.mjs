// Helpers shared by the end-to-end tests: the program under WebDriver, page scripts, local
// storage, screenshots. tests/e2e/run sets the environment these read.
import { execFile } from 'node:child_process'
import { mkdir } from 'node:fs/promises'
import path from 'node:path'
import { promisify } from 'node:util'
import { Session, descendants, fetchFresh, processes, waitFor } from './webdriver.mjs'

// Child programs run beside the test's event loop, never blocking it: a test waits for them.
export const run = promisify(execFile)

export const env = {
  driver: process.env.NIMBREL_E2E_DRIVER,
  app: process.env.NIMBREL_E2E_APP,
  artifacts: process.env.NIMBREL_E2E_ARTIFACTS,
  loginApi: process.env.NIMBREL_E2E_LOGIN_API,
  updateServer: process.env.NIMBREL_E2E_UPDATE_SERVER,
  driverPid: process.env.NIMBREL_E2E_DRIVER_PID ? Number(process.env.NIMBREL_E2E_DRIVER_PID) : undefined,
}

if (!env.driver || !env.app || !env.artifacts || !env.driverPid) {
  throw new Error('run the end-to-end tests through tests/e2e/run BUILD_DIR')
}

// Starts the program and waits until the page has its shell interface. The session's `pid` is
// the program's process: the one that this harness's driver started for it. `binary`: another copy
// of the program than the build's (an installed one).
export async function startApp({ binary = env.app } = {}) {
  const session = await Session.start(env.driver, { binary, args: ['--automation'], driverPid: env.driverPid })
  await waitFor(() => session.execute('return document.readyState === "complete" && !!window.__shell'), {
    what: 'the page and window.__shell',
  })
  return session
}

// Whether a process is there and not a zombie.
export const alive = (pid) => processes().some((p) => p.pid === pid)

// Ends the program and starts it again on the same profile: what a user's restart does.
export async function restartApp(session) {
  const { pid } = session
  await session.delete()
  if (pid !== undefined) {
    await waitFor(() => !alive(pid), { what: `the program (${pid}) to exit` })
  }
  return startApp()
}

// The page's route: the address's fragment without "#".
export async function route(session) {
  return (await session.execute('return location.hash')).replace(/^#/, '')
}

export async function click(session, css) {
  await session.elementClick(await session.findElement(css))
}

// Replaces an input's text by typing, as a user does.
export async function fill(session, css, text) {
  const input = await session.findElement(css)
  await session.elementClear(input)
  await session.elementSendKeys(input, text)
}

// The last code that the development login server sent to an account, or null.
export async function lastCode(keywords) {
  const url = new URL('/__test/last-code', env.loginApi)
  url.searchParams.set('keywords', keywords)
  const response = await fetchFresh(url)
  return response.ok ? (await response.json()).code : null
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
  await run('import', ['-window', 'root', file], { timeout: 15000 })
  return file
}

export { descendants, fetchFresh, processes, waitFor }

// Sends the shell's real drop event with these paths (through the test build's emit hook).
export async function dropPaths(session, paths) {
  const sent = await invoke(session, 'automation:emit', { event: 'shell://drop', payload: { paths } })
  if (!sent.ok) throw new Error(`drop refused: ${JSON.stringify(sent)}`)
}

// Runs FFmpeg on its test sources ("-f lavfi" first): tiny media made at test time.
export async function lavfi(...args) {
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', ...args])
}

// The bundled ExifTool beside the program.
export const exiftoolPath = () => path.join(path.dirname(env.app), 'exiftool', 'exiftool')

// Clicks the first button under `scope` whose text starts with `label`.
export function clickButton(session, scope, label) {
  return session.execute(`const b = [...document.querySelectorAll(arguments[0] + ' button')]
    .find((x) => x.textContent.trim().startsWith(arguments[1]) && !x.disabled);
    if (!b) throw new Error('no enabled button ' + arguments[1]); b.click()`, [scope, label])
}

// Opens a tool page signed in and waits until `ready` (a script returning true) holds. A hash set
// before the router has finished its first navigation is lost on a busy machine, so it is set
// again until the page is there.
export async function openTool(session, route, ready, items = {}) {
  await setLocalStorage(session, { ...signInItems(), ...items })
  await waitFor(() => session.execute(
    `if (location.hash !== arguments[0]) location.hash = arguments[0]; return (() => { ${ready} })()`, [`#${route}`]),
  { timeoutMs: 60000, what: `the page ${route}` })
}

// Screenshots of one moment in both themes: NAME-dark.png and NAME-light.png.
export async function shotsBothThemes(session, name) {
  const theme = () => session.execute('return document.documentElement.dataset.theme')
  const toggle = () => session.execute(`document.querySelector('button[title^="切换到"]').click()`)
  await screenshot(session, `${name}-${await theme()}`)
  await toggle()
  await new Promise((r) => setTimeout(r, 400))
  await screenshot(session, `${name}-${await theme()}`)
  await toggle()
  await new Promise((r) => setTimeout(r, 200))
}
