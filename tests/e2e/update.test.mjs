// Updates in the real program, run from an install in a temporary prefix (so the build itself is
// never replaced), against the development update server, which signs with the build's key.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { click, env, fetchFresh, invoke, lavfi, screenshot, setLocalStorage, signInItems, startApp, waitFor } from './app.mjs'

const build = path.dirname(path.dirname(env.app))
const prefix = mkdtempSync(path.join(tmpdir(), 'nimbrel-prefix-'))
const appDir = path.join(prefix, 'lib', 'nimbrel')
const installed = path.join(appDir, 'nimbrel')
const marker = path.join(prefix, 'restarted')

async function server(route, body) {
  const response = await fetchFresh(new URL(route, env.updateServer), { method: 'POST', body: JSON.stringify(body ?? {}) })
  assert.equal(response.status, 200, await response.clone().text())
  return response.json()
}
const publish = (release) => server('/__test/release', release)

const text = (session, css) =>
  session.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', [css])
const toasts = (session) => session.execute('return [...document.querySelectorAll("#toast-root .toast")].map((t) => t.textContent)')
async function reload(session) {
  await session.refresh()
  await waitFor(() => session.execute('return document.readyState === "complete" && !!document.querySelector(".update-entry")'), {
    what: 'the layout after reload',
  })
}
const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z'
  } catch { return false }
}
// Real key presses through WebDriver, as the user's keyboard sends them.
const TAB = '\uE004'
const ENTER = '\uE007'
const ESCAPE = '\uE00C'
const SHIFT = '\uE008'
function press(session, key, { shift = false } = {}) {
  const down = shift ? [{ type: 'keyDown', value: SHIFT }] : []
  const up = shift ? [{ type: 'keyUp', value: SHIFT }] : []
  return session.send('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [...down, { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, ...up] }],
  })
}
// The focused control's text, the dialog's class when the dialog itself has it, or null.
const focused = (session) => session.execute(`const e = document.activeElement
  if (!e || e === document.body) return null
  return e.classList.contains('update-dialog') ? 'update-dialog' : e.textContent.trim()`)
const behindInert = (session) => session.execute('return [".sidebar", ".main"].map((css) => document.querySelector(css).inert)')
// The next silent check has answered: the entry no longer reads as checking.
const settled = (session) => waitFor(async () => (await text(session, '.update-entry')) !== '检查中…', { what: 'the check' })

describe('updates', { skip: !env.updateServer && 'no development update server' }, () => {
  let session

  before(async () => {
    execFileSync('cmake', ['--install', build, '--prefix', prefix], { stdio: 'ignore' })
    // The installed desktop entry names this install and validates clean.
    const entry = path.join(prefix, 'share', 'applications', 'com.qorin.toolbox.desktop')
    assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec=${path.join(prefix, 'bin', 'nimbrel')}$`, 'm'))
    assert.equal(execFileSync('desktop-file-validate', [entry], { encoding: 'utf8' }), '')
    assert.equal(realpathSync(path.join(prefix, 'bin', 'nimbrel')), installed)

    await server('/__test/reset')
    session = await startApp({ binary: path.join(prefix, 'bin', 'nimbrel') })
    await setLocalStorage(session, signInItems())
  })

  after(async () => {
    // The profile is shared with the other tests: leave it as it was found.
    await session?.execute('localStorage.clear()').catch(() => {})
    await session?.delete().catch(() => {})
    await server('/__test/reset').catch(() => {})
    rmSync(prefix, { recursive: true, force: true })
  })

  test('a silent check opens the dialog with the notes as text; a postponed version stays in the sidebar', async () => {
    await publish({ version: '0.4.0', notes: '修复若干问题\n<b>不是标记</b>', package: Buffer.from('x').toString('base64') })
    await reload(session)
    await waitFor(() => text(session, '.update-title'), { what: 'the update dialog' })
    assert.equal(await text(session, '.update-title'), '发现新版本 v0.4.0')
    assert.equal(await text(session, '.update-notes'), '修复若干问题\n<b>不是标记</b>')
    assert.equal(await session.execute('return document.querySelector(".update-notes b")'), null)
    await screenshot(session, 'update-dialog')

    await click(session, '.update-actions .btn-ghost')
    assert.equal(await session.execute('return localStorage.getItem("updater.dismissedVersion")'), '0.4.0')
    await reload(session)
    await waitFor(async () => (await text(session, '.update-entry')) === '🆕 新版本 v0.4.0', { what: 'the new-version entry' })
    assert.equal(await text(session, '.update-title'), null)
    await click(session, '.update-entry')
    assert.equal(await text(session, '.update-title'), '发现新版本 v0.4.0')
  })

  test('an on-demand check says when nothing is newer, and when the server fails, in Chinese', async () => {
    await server('/__test/reset')
    await reload(session)
    await settled(session)
    assert.equal(await text(session, '.update-entry'), '检查更新')
    await click(session, '.update-entry')
    await waitFor(async () => (await toasts(session)).includes('当前已是最新版本'), { what: 'the up-to-date toast' })
    // A failing server: told on demand, and the entry leaves its checking state.
    for (const [mode, shown] of [
      ['500', '检查更新失败：更新服务器返回错误（HTTP 500），请稍后重试'],
      ['badjson', '检查更新失败：更新服务器的应答不是有效的版本信息: 不是 JSON 对象'],
    ]) {
      await server('/__test/fail', { mode })
      await click(session, '.update-entry')
      await waitFor(async () => (await toasts(session)).includes(shown), { what: `the failure toast of ${mode}` })
      await settled(session)
      assert.equal(await text(session, '.update-entry'), '检查更新')
    }
    await server('/__test/fail', { mode: null })
  })

  test('an answer nested 100,000 deep fails the check: silent at start, told on demand, and the program goes on', async () => {
    await server('/__test/fail', { mode: 'deep' })
    const pid = session.pid
    await reload(session)
    await settled(session)
    assert.equal(await text(session, '.update-entry'), '检查更新')
    assert.deepEqual((await toasts(session)).filter((t) => t.startsWith('检查更新失败')), [])
    await click(session, '.update-entry')
    const failed = await waitFor(async () => (await toasts(session)).find((t) => t.startsWith('检查更新失败：')), {
      what: 'the failure toast',
    })
    assert.equal(failed, '检查更新失败：更新服务器的应答不是有效的版本信息: 嵌套超过 64 层')
    assert.ok(alive(pid), 'the program is still running')
    await server('/__test/fail', { mode: null })
  })

  test('a tampered package is refused: the executable stays byte for byte, nothing is left beside it', async () => {
    const before = readFileSync(installed)
    const files = readdirSync(appDir).sort()
    await publish({ version: '0.4.1', package: Buffer.from('#!/bin/sh\necho evil\n').toString('base64'), tamper: true })
    await setLocalStorage(session, { app_theme: 'dark' })
    await waitFor(() => text(session, '.update-title'), { what: 'the update dialog' })
    await click(session, '.update-actions .btn-primary')
    const refused = await waitFor(async () => (await toasts(session)).find((t) => t.startsWith('更新失败：')), {
      what: 'the refusal',
    })
    assert.equal(refused, '更新失败：更新包签名无效，已丢弃: 签名与更新包内容不符')
    await screenshot(session, 'update-refused-dark')
    assert.ok(readFileSync(installed).equals(before))
    assert.deepEqual(readdirSync(appDir).sort(), files)
    // The buttons are back and the dialog stays.
    assert.equal(await text(session, '.update-actions .btn-primary'), '立即更新')
    await session.execute('localStorage.removeItem("app_theme")')
  })

  test('the dialog keeps the keyboard, also while an update installs, and only "稍后再说" closes it', async () => {
    const work = mkdtempSync(path.join(tmpdir(), 'nimbrel-keys-'))
    try {
      // A slow package signed over other bytes: the download lasts long enough to press keys.
      const packageFile = path.join(work, 'package')
      writeFileSync(packageFile, Buffer.alloc(4 * 1024 * 1024, 0x23))
      await publish({ version: '0.4.4', packageFile, chunkDelayMs: 150, tamper: true })
      await reload(session)
      await waitFor(async () => (await text(session, '.update-title')) === '发现新版本 v0.4.4', { what: 'the dialog' })
      await waitFor(async () => (await focused(session)) === '稍后再说', { what: 'the focus on 稍后再说' })
      assert.deepEqual(await behindInert(session), [true, true])
      const page = await session.execute('return location.hash')
      const visits = []
      for (let i = 0; i < 3; i++) {
        await press(session, TAB)
        visits.push(await focused(session))
      }
      await press(session, TAB, { shift: true })
      visits.push(await focused(session))
      assert.deepEqual(visits, ['立即更新', '稍后再说', '立即更新', '稍后再说'])
      await press(session, ESCAPE)
      assert.equal(await text(session, '.update-title'), '发现新版本 v0.4.4')

      // Installing: the buttons are disabled, the keys stay in the dialog and close nothing.
      await press(session, TAB)
      await press(session, ENTER)
      await waitFor(async () => /^正在下载/.test((await text(session, '.update-progress-text')) ?? ''), { what: 'the download' })
      for (let i = 0; i < 6; i++) await press(session, TAB)
      await press(session, ENTER)
      await press(session, ESCAPE)
      assert.equal(await focused(session), 'update-dialog')
      assert.equal(await text(session, '.update-actions .btn-primary'), '更新中…')
      assert.deepEqual(await behindInert(session), [true, true])
      assert.equal(await session.execute('return location.hash'), page, 'nothing behind the dialog was pressed')

      const refused = await waitFor(async () => (await toasts(session)).find((t) => t.startsWith('更新失败：')), {
        what: 'the refusal', timeoutMs: 60000,
      })
      assert.equal(refused, '更新失败：更新包签名无效，已丢弃: 签名与更新包内容不符')
      await press(session, TAB)
      assert.equal(await focused(session), '稍后再说')
      await press(session, ENTER)
      await waitFor(async () => (await text(session, '.update-title')) === null, { what: 'the dialog to close' })
      assert.deepEqual(await behindInert(session), [false, false])

      // Opened from the sidebar by the keyboard, closed by it: the focus is back on the entry.
      await session.execute('document.querySelector(".update-entry").focus()')
      await press(session, ENTER)
      await waitFor(async () => (await focused(session)) === '稍后再说', { what: 'the dialog again' })
      await press(session, ENTER)
      await waitFor(async () => (await focused(session)) === '🆕 新版本 v0.4.4', { what: 'the focus back on the entry' })

      // A package the server no longer has.
      await server('/__test/fail', { mode: 'missing-package' })
      await click(session, '.update-entry')
      await click(session, '.update-actions .btn-primary')
      await waitFor(async () => (await toasts(session)).includes('更新失败：更新包下载失败（HTTP 404），请稍后重试'), {
        what: 'the missing package',
      })
      await server('/__test/fail', { mode: null })
    } finally {
      rmSync(work, { recursive: true, force: true })
    }
  })

  test('a download cut short by a crash leaves its file only until the next start', async () => {
    const work = mkdtempSync(path.join(tmpdir(), 'nimbrel-crash-'))
    try {
      const packageFile = path.join(work, 'package')
      writeFileSync(packageFile, Buffer.alloc(4 * 1024 * 1024, 0x23))
      await publish({ version: '0.4.3', packageFile, chunkDelayMs: 200 })
      await reload(session)
      await waitFor(async () => (await text(session, '.update-title')) === '发现新版本 v0.4.3', { what: 'the dialog' })
      await click(session, '.update-actions .btn-primary')
      const partial = await waitFor(() => readdirSync(appDir).find((n) => /^\.nimbrel\.update-\d+-\d+$/.test(n)), {
        what: 'the download file',
      })
      assert.ok(session.pid, 'the program process is known')
      process.kill(session.pid, 'SIGKILL')
      await waitFor(() => !alive(session.pid), { what: 'the program to die' })
      assert.ok(existsSync(path.join(appDir, partial)), 'the crash left its download')
      await session.delete().catch(() => {})

      session = await startApp({ binary: path.join(prefix, 'bin', 'nimbrel') })
      await waitFor(() => !existsSync(path.join(appDir, partial)), { what: 'the stale download to go' })
      assert.deepEqual(readdirSync(appDir).filter((n) => n.startsWith('.')), [])
      // The killed program may not have written its storage out.
      await setLocalStorage(session, signInItems())
    } finally {
      rmSync(work, { recursive: true, force: true })
    }
  })

  test('a package that is no program fails the restart; the program goes on and its tools still start', async () => {
    const work = mkdtempSync(path.join(tmpdir(), 'nimbrel-restart-'))
    try {
      const photo = path.join(work, 'a.jpg')
      await lavfi('-i', 'color=c=blue:s=32x32', '-frames:v', '1', photo)
      const video = path.join(work, 'long.mp4')
      await lavfi('-i', 'testsrc=size=1280x720:rate=25', '-t', '30', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', video)
      await publish({ version: '0.4.2', package: Buffer.from('not a program\n').toString('base64') })
      await reload(session)
      await waitFor(async () => (await text(session, '.update-title')) === '发现新版本 v0.4.2', { what: 'the dialog' })
      // A transcode that the restart ends on its way.
      await session.execute(
        `window.__ended = null;
         window.__shell.invoke('transcode_videos', { paths: arguments[0], options: { targetCodec: 'h265', speed: 'slow' } })
           .then((value) => { window.__ended = { ok: true, value } }, (error) => { window.__ended = { ok: false, error } })`,
        [[video]])
      await waitFor(() => readdirSync(work).some((n) => n.includes('.nbtmp-')), { what: 'FFmpeg encoding' })
      await click(session, '.update-actions .btn-primary')
      const failed = await waitFor(async () => (await toasts(session)).find((t) => t.includes('重启失败')), {
        what: 'the failed restart', timeoutMs: 30000,
      })
      assert.equal(failed, '更新失败：重启失败，请手动重新打开程序: Exec format error (os error 8)')
      assert.equal(await text(session, '.update-actions .btn-primary'), '立即更新')
      // Ended by the program, not failed with a reason FFmpeg never gave.
      const ended = await waitFor(() => session.execute('return window.__ended'), { what: 'the transcode answer' })
      assert.ok(ended.ok, JSON.stringify(ended))
      assert.equal(ended.value[0].status, 'cancelled', JSON.stringify(ended.value))
      assert.equal(ended.value[0].error, null)
      assert.deepEqual(readdirSync(work).sort(), ['a.jpg', 'long.mp4'])

      const probed = await invoke(session, 'expand_and_probe', { paths: [photo] })
      assert.ok(probed.ok, JSON.stringify(probed))
      assert.equal(probed.value[0].error, null)
      const marked = await invoke(session, 'mark_videos', { paths: [photo], options: {} })
      assert.ok(marked.ok, JSON.stringify(marked))
      assert.equal(marked.value[0].status, 'success', JSON.stringify(marked.value))
      assert.ok(existsSync(path.join(work, 'a_marked.jpg')))
    } finally {
      rmSync(work, { recursive: true, force: true })
    }
  })

  test('a good package replaces the executable, and the program restarts as the new one', async () => {
    chmodSync(installed, 0o751)
    const script = `#!/bin/sh\necho "$0" > '${marker}'\n# ${'padding '.repeat(200_000)}\n`
    await publish({ version: '0.5.0', package: Buffer.from(script).toString('base64'), size: false, chunkDelayMs: 150 })
    await reload(session)
    await waitFor(async () => (await text(session, '.update-title')) === '发现新版本 v0.5.0', { what: 'the dialog' })
    await click(session, '.update-actions .btn-primary')
    await waitFor(async () => (await text(session, '.update-progress-text')) === '正在下载…', { what: 'the indeterminate bar' })
    await screenshot(session, 'update-downloading')

    await waitFor(() => readFileSync(installed, 'utf8') === script, { what: 'the executable replaced', timeoutMs: 30000 })
    assert.equal(statSync(installed).mode & 0o7777, 0o751)
    assert.deepEqual(readdirSync(appDir).filter((n) => n.startsWith('.')), [])

    const outcome = await waitFor(async () => {
      if (existsSync(marker)) return { restarted: readFileSync(marker, 'utf8').trim() }
      const failed = (await toasts(session).catch(() => [])).find((x) => x.startsWith('更新失败：'))
      return failed ? { failed } : null
    }, { what: 'the restart', timeoutMs: 30000 })
    assert.equal(outcome.failed, undefined)
    assert.equal(outcome.restarted, installed)
  })
})
