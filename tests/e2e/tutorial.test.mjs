// The tutorials in the real program: the top bar's button opens the player, whose modules are
// fetched only then; it plays on by itself, closes on Escape, and with the desktop's animations
// turned off shows each step's finished picture without motion.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { restartApp, screenshot, setLocalStorage, signInItems, startApp, waitFor } from './app.mjs'

const ESCAPE = '\uE00C'
const TAB = '\uE004'
const ENTER = '\uE007'
const SHIFT = '\uE008'

describe('tutorials', () => {
  let session
  const js = (body, args) => session.execute(body, args)
  const text = (css) => js('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
  const open = () => js('return !!document.querySelector(".tut-dialog")')
  // The scripts the page has asked for beyond its first one: the loader announces each chunk of a
  // dynamic import, with the chunks it imports, as a module preload link when it fetches them
  // (this web view keeps no resource timing entries for the app's own scheme). A content hash may
  // itself hold a "-".
  const tutorialScripts = () => js(`return [...document.querySelectorAll('link[rel="modulepreload"]')]
    .map((link) => new URL(link.href).pathname.split('/').pop())
    .map((name) => /^(MarkTutorial|InspectTutorial|useScene)-[\\w-]+\\.js$/.exec(name)?.[1])
    .filter(Boolean)`)
  // A hash set before the router's first navigation has finished (just after a start, on a busy
  // machine) is lost: it is set again until the top bar names the page, so the bar and its
  // tutorial button are the new page's, not the last one's.
  const TITLES = { '/tools/mark': '批量打标', '/tools/inspect': '标签检测', '/tools/transcode': '视频转码' }
  const go = async (route) => {
    await waitFor(async () => (await js('if (location.hash !== arguments[0]) location.hash = arguments[0]; return location.hash',
      [`#${route}`])) === `#${route}` && (await text('.page-title')) === TITLES[route], { timeoutMs: 30000, what: route })
  }
  const openTutorial = async () => {
    await js('document.querySelector(".tutorial-btn").click()')
    await waitFor(async () => /^第 1 步/.test((await text('.tut-count')) ?? ''), { what: 'the first step' })
  }
  // A real key press through WebDriver, as the user's keyboard sends it.
  const press = (key, { shift = false } = {}) => session.send('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [
      ...(shift ? [{ type: 'keyDown', value: SHIFT }] : []),
      { type: 'keyDown', value: key }, { type: 'keyUp', value: key },
      ...(shift ? [{ type: 'keyUp', value: SHIFT }] : []),
    ] }],
  })
  // Where the focus is: inside the player (its control's first class), or the element outside.
  const focused = () => js(`const e = document.activeElement
    if (!e || e === document.body) return 'body'
    return e.closest('.tut-dialog') ? e.classList[0] : 'outside: ' + e.className`)
  const toggleTheme = () => js(`document.querySelector('button[title^="切换到"]').click()`)
  const theme = () => js('return document.documentElement.dataset.theme')
  const pause = (ms) => new Promise((r) => setTimeout(r, ms))

  before(async () => {
    session = await startApp()
    await setLocalStorage(session, signInItems())
    await go('/tools/mark')
  })

  after(async () => {
    await session?.delete()
  })

  test('the mark page’s button plays its tutorial, loaded only then, and Escape closes it', async () => {
    assert.equal(await text('.tutorial-btn'), '📖 使用教程')
    assert.deepEqual(await tutorialScripts(), [])
    await openTutorial()
    assert.equal(await text('.tut-count'), '第 1 步 / 共 5 步')
    assert.equal(await text('.tut-head-title'), '批量打标 · 使用教程')
    assert.equal(await text('.tut-step-title'), '添加文件')
    assert.deepEqual((await tutorialScripts()).sort(), ['MarkTutorial', 'useScene'])
    assert.equal(await js('return document.querySelector(".tut-play").title'), '暂停 (空格)')

    await waitFor(async () => (await text('.tut-count')) === '第 2 步 / 共 5 步', { timeoutMs: 9000, what: 'step 2' })
    assert.equal(await text('.tut-step-title'), '自动探测')
    await pause(2200)
    await screenshot(session, `tutorial-mark-2-playing-${await theme()}`)

    // The space bar pauses, also while a button has the focus, without pressing that button.
    await session.elementClick(await session.findElement('.tut-primary'))
    assert.equal(await text('.tut-count'), '第 3 步 / 共 5 步')
    await press(' ')
    assert.equal(await text('.tut-play'), '▶')
    assert.equal(await text('.tut-count'), '第 3 步 / 共 5 步')
    await press(' ')
    assert.equal(await text('.tut-play'), '⏸')

    await press(ESCAPE)
    await waitFor(async () => !(await open()), { what: 'the player to close' })
    await openTutorial()
    assert.equal(await text('.tut-count'), '第 1 步 / 共 5 步')
    assert.equal(await text('.tut-play'), '⏸')
    await press(ESCAPE)
    await waitFor(async () => !(await open()), { what: 'the player to close' })
  })

  test('the player keeps the keyboard: Tab goes round inside it, the page behind is inert, the focus comes back', async () => {
    await go('/tools/mark')
    await js('document.querySelector(".tutorial-btn").focus()')
    await press(ENTER)
    await waitFor(async () => /^第 1 步/.test((await text('.tut-count')) ?? ''), { what: 'the first step' })
    await press(' ')  // paused, so the step stays put while the keys go round
    assert.equal(await focused(), 'tut-close')
    assert.deepEqual(await js('return [".sidebar", ".main"].map((css) => document.querySelector(css).inert)'), [true, true])
    // Three Tabs and Enter once reached the marker help behind the player: now the third dot.
    for (let i = 0; i < 3; i++) await press(TAB)
    assert.equal(await focused(), 'tut-dot')
    await press(ENTER)
    assert.equal(await text('.tut-count'), '第 3 步 / 共 5 步')
    assert.equal(await text('.mark-page .mk-link'), '标记说明 ▼')
    // Round the nine controls (close, back, five dots, play, primary) and back to the third dot.
    const round = []
    for (let i = 0; i < 9; i++) {
      await press(TAB)
      round.push(await focused())
    }
    assert.deepEqual(round, ['tut-dot', 'tut-dot', 'btn', 'btn', 'tut-close', 'btn', 'tut-dot', 'tut-dot', 'tut-dot'])
    assert.equal(await js('return document.activeElement === document.querySelectorAll(".tut-dot")[2]'), true)
    await press(TAB, { shift: true })
    await press(TAB, { shift: true })
    await press(TAB, { shift: true })
    assert.equal(await js('return document.activeElement.classList.contains("tut-prev")'), true)
    await press(TAB, { shift: true })
    assert.equal(await focused(), 'tut-close')
    await press(TAB, { shift: true })
    assert.equal(await js('return document.activeElement.classList.contains("tut-primary")'), true)

    await press(ESCAPE)
    await waitFor(async () => !(await open()), { what: 'the player to close' })
    assert.equal(await js('return document.activeElement === document.querySelector(".tutorial-btn")'), true)
    assert.deepEqual(await js('return [".sidebar", ".main"].map((css) => document.querySelector(css).inert)'), [false, false])
  })

  test('the inspect page’s tutorial has 3 steps; the transcode page has no tutorial', async () => {
    await go('/tools/inspect')
    await openTutorial()
    assert.equal(await text('.tut-count'), '第 1 步 / 共 3 步')
    assert.equal(await text('.tut-head-title'), '标签检测 · 使用教程')
    assert.equal(await js('return document.querySelectorAll(".tut-dot").length'), 3)
    await js('document.querySelector(".tut-close").click()')
    await waitFor(async () => !(await open()), { what: 'the player to close' })
    await go('/tools/transcode')
    assert.equal(await text('.page-title'), '视频转码')
    assert.equal(await js('return !!document.querySelector(".tutorial-btn")'), false)
  })

  // Each step's text has its own length: the dialog and its buttons must not move with it, nor the
  // buttons with the primary button's text ("下一步 ›", "完成", "↺ 重新播放").
  test('stepping through a tutorial, the dialog and its buttons keep their place', async () => {
    const places = () => js(`const r = (s) => { const b = document.querySelector(s).getBoundingClientRect()
        return [b.left, b.top, b.width, b.height].map(Math.round).join(',') }
      return { dialog: r('.tut-dialog'), prev: r('.tut-prev'), play: r('.tut-play'), primary: r('.tut-primary'),
        dots: r('.tut-dots') }`)
    for (const [route, count] of [['/tools/mark', 5], ['/tools/inspect', 3]]) {
      await go(route)
      await openTutorial()
      await js('document.querySelector(".tut-play").click()')
      await pause(400)  // the dialog's own entrance
      const first = await places()
      const seen = new Set([await text('.tut-desc')])
      for (let i = 1; i < count; i++) {
        await session.elementClick(await session.findElement('.tut-primary'))
        await waitFor(async () => (await text('.tut-count')) === `第 ${i + 1} 步 / 共 ${count} 步`, { what: `step ${i + 1}` })
        seen.add(await text('.tut-desc'))
        assert.deepEqual(await places(), first, `${route} step ${i + 1}`)
      }
      assert.equal(seen.size, count, 'each step has its own text')
      assert.equal(await text('.tut-primary'), '完成')
      // Playing ("⏸"), then played to its end, the last step offers a restart in the same place.
      await js('document.querySelector(".tut-play").click()')
      assert.equal(await text('.tut-play'), '⏸')
      assert.deepEqual(await places(), first, `${route} playing`)
      await waitFor(async () => (await text('.tut-primary')) === '↺ 重新播放', { timeoutMs: 15000, what: 'the end' })
      assert.deepEqual(await places(), first, `${route} finished`)
      await press(ESCAPE)
      await waitFor(async () => !(await open()), { what: 'the player to close' })
    }
  })

  test('with the desktop’s animations off, every step shows its finished picture without motion', async () => {
    // GTK's animation setting is what the web view reads as the reduced-motion preference.
    const gtk = path.join(process.env.XDG_CONFIG_HOME, 'gtk-3.0')
    mkdirSync(gtk, { recursive: true })
    writeFileSync(path.join(gtk, 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n')
    try {
      session = await restartApp(session)
      assert.equal(await js('return matchMedia("(prefers-reduced-motion: reduce)").matches'), true)
      for (const [route, name, count] of [['/tools/mark', 'mark', 5], ['/tools/inspect', 'inspect', 3]]) {
        await go(route)
        await openTutorial()
        await js('document.querySelector(".tut-play").click()')
        for (let i = 0; i < count; i++) {
          await js('document.querySelectorAll(".tut-dot")[arguments[0]].click()', [i])
          await waitFor(async () => (await text('.tut-count')) === `第 ${i + 1} 步 / 共 ${count} 步`, { what: `step ${i + 1}` })
          // The stage's own slide (0.18 s each way) is the only motion; then the picture stands.
          await pause(500)
          const picture = () => js(`return [...document.querySelectorAll('.tut-picture-shown .tut-svg [style]')]
            .map((e) => e.getAttribute('style')).join('|')`)
          const first = await picture()
          assert.match(first, /opacity: 1/, `${name} step ${i + 1} shows its picture`)
          await pause(400)
          assert.equal(await picture(), first, `${name} step ${i + 1} holds still`)
          const shown = await theme()
          await screenshot(session, `tutorial-${name}-${i + 1}-${shown}`)
          await toggleTheme()
          await pause(350)
          await screenshot(session, `tutorial-${name}-${i + 1}-${await theme()}`)
          await toggleTheme()
        }
        await press(ESCAPE)
        await waitFor(async () => !(await open()), { what: 'the player to close' })
      }
    } finally {
      rmSync(path.join(gtk, 'settings.ini'), { force: true })
    }
  })
})
