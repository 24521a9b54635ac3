// The tool pages at the smallest window, 920 x 640, with everything open that makes a page tall:
// the bar with the main buttons stays inside the window, reachable without scrolling.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { clickButton, dropPaths, lavfi, openTool, shotsBothThemes, startApp, waitFor } from './app.mjs'

describe('action bars at 920 x 640', () => {
  let session
  let work
  const js = (body, args) => session.execute(body, args)

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'nimbrel-actionbar-'))
    for (const name of ['a.jpg', 'b.png', 'c.jpg']) {
      await lavfi('-i', 'testsrc=size=160x120:rate=10', '-frames:v', '1', path.join(work, name))
    }
    await lavfi('-i', 'testsrc=size=160x120:rate=10', '-t', '0.4', '-c:v', 'libx264', '-preset', 'ultrafast',
      '-pix_fmt', 'yuv420p', path.join(work, 'd.mp4'))
    // One file more than a mark batch takes: dropping the folder opens the error banner.
    mkdirSync(path.join(work, 'many'))
    for (let i = 0; i <= 300; i++) writeFileSync(path.join(work, 'many', `${i}.jpg`), '')
    session = await startApp()
    await session.setWindowRect({ width: 920, height: 640 })
    await waitFor(async () => (await js('return window.innerWidth === 920 && window.innerHeight === 640')),
      { timeoutMs: 5000, what: 'the window at 920 x 640' })
  })
  after(async () => {
    await session?.delete()
    if (work) rmSync(work, { recursive: true, force: true })
  })


  // Drops the files until rows show: the page listens for drops a moment after it is drawn. A
  // second drop of the same files adds no rows.
  const dropInto = async (paths, rowSelector) => {
    for (let attempt = 0; ; attempt++) {
      await dropPaths(session, paths)
      try {
        return await waitFor(() => js('return document.querySelectorAll(arguments[0]).length === arguments[1]', [rowSelector, paths.length]),
          { timeoutMs: 10000, what: `${paths.length} rows` })
      } catch (e) {
        if (attempt === 2) throw e
      }
    }
  }

  // Where the bar and its main button are, and whether the button is what a click there hits.
  const place = (bar, button) => js(`const bar = document.querySelector(arguments[0]);
    const button = document.querySelector(arguments[1]);
    const b = bar.getBoundingClientRect(), r = button.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { top: b.top, bottom: b.bottom, height: innerHeight, hit: !!hit && button.contains(hit) }`, [bar, button])
  const assertInView = (p) => {
    assert.ok(p.top >= 0 && p.bottom <= p.height, JSON.stringify(p))
    assert.equal(p.hit, true, JSON.stringify(p))
  }

  test('mark page: the empty list has nothing to scroll while a banner takes its room', async () => {
    await openTool(session, '/tools/mark', 'return !!document.querySelector(".mark-page .tool-empty")')
    // The page listens for drops a moment after it is drawn: drop again until the banner shows.
    const banner = () => js('return document.querySelector(".mark-page .tool-error-text")?.textContent ?? null')
    for (let attempt = 0; (await banner()) === null; attempt++) {
      await dropPaths(session, [path.join(work, 'many')])
      await waitFor(async () => (await banner()) !== null, { timeoutMs: 10000, what: 'the error banner' })
        .catch((e) => { if (attempt === 2) throw e })
    }
    assert.equal(await banner(), '读取文件失败：单次最多处理 300 个文件，请分批')
    const list = await js(`const l = document.querySelector('.mark-page .tool-list')
      return { client: l.clientHeight, scroll: l.scrollHeight, bar: l.offsetWidth - l.clientWidth - 2 }`)
    assert.ok(list.client < 200, `the banner leaves the list little room: ${JSON.stringify(list)}`)
    assert.ok(list.scroll <= list.client && list.bar === 0, JSON.stringify(list))
    await shotsBothThemes(session, 'empty-list-banner-mark')
    await js('document.querySelector(".mark-page .tool-error .tool-close").click()')
  })

  test('mark page: with the marker notes open and a summary shown', async () => {
    await openTool(session, '/tools/mark', 'return !!document.querySelector(".mark-page .mk-link")')
    await clickButton(session, '.mark-page', '标记说明 ▼')
    await waitFor(() => js('return !!document.querySelector(".mark-page .mk-help")'), { what: 'the marker notes' })
    await dropInto(['a.jpg', 'b.png', 'c.jpg'].map((n) => path.join(work, n)), '.mark-page .tool-row')
    await waitFor(() => js(`return !document.querySelector('.mk-start').disabled`), { timeoutMs: 60000, what: 'files ready to mark' })
    await clickButton(session, '.mark-page', '🏷️ 开始打标')
    await waitFor(() => js(`return !!document.querySelector('.mark-page .tool-summary') && !document.querySelector('.tool-counter')`),
      { timeoutMs: 60000, what: 'the summary' })
    assertInView(await place('.mark-page .tool-actionbar', '.mark-page .mk-start'))
    // Nothing of the page is lost: the notes and the list are still there to scroll to.
    assert.equal(await js('return document.querySelectorAll(".mark-page .tool-row").length'), 3)
    await shotsBothThemes(session, 'actionbar-mark')
  })

  test('transcode page: with rows and a summary shown', async () => {
    await openTool(session, '/tools/transcode', `const b = [...document.querySelectorAll('.transcode-page .tool-drop button')]
      return b.length === 2 && !b[0].disabled`)
    await dropInto([path.join(work, 'd.mp4')], '.transcode-page .tool-row')
    const start = '.transcode-page .tool-actionbar .btn-primary'
    await waitFor(() => js('return !document.querySelector(arguments[0]).disabled', [start]),
      { timeoutMs: 60000, what: 'a video ready to transcode' })
    await js('document.querySelector(arguments[0]).click()', [start])
    await waitFor(() => js(`return !!document.querySelector('.transcode-page .tool-summary') && !document.querySelector('.tool-counter')`),
      { timeoutMs: 120000, what: 'the summary' })
    assertInView(await place('.transcode-page .tool-actionbar', start))
    await shotsBothThemes(session, 'actionbar-transcode')
  })

  test('inspect page: its buttons stay in view with results and a summary', async () => {
    await openTool(session, '/tools/inspect', 'return !!document.querySelector(".inspect-page .tool-drop")')
    await dropInto(['a.jpg', 'b.png', 'c.jpg', 'd.mp4'].map((n) => path.join(work, n)), '.inspect-page .ins-card')
    await waitFor(() => js('return !!document.querySelector(".inspect-page .tool-summary")'), { timeoutMs: 60000, what: 'the results' })
    assertInView(await place('.inspect-page .tool-drop', '.inspect-page .tool-drop .btn-primary'))
    // The page itself never needs scrolling: the list scrolls inside.
    assert.equal(await js('const p = document.querySelector(".inspect-page"); return p.scrollHeight <= p.clientHeight'), true)
    await shotsBothThemes(session, 'actionbar-inspect')
  })

  // An error line breaks between words; only a token longer than the line (a path) breaks inside.
  test('error lines wrap between words, and a path longer than the line still wraps', async () => {
    const text = 'FFmpeg 失败: Could not find tag for codec pcm_s16le in stream #1, codec not currently supported ' +
      'in container | Error initializing output stream 0:1 | /tmp/素材/a-folder-name-far-longer-than-any-line-of-this-box/clip.mkv'
    for (const [route, page, css] of [
      ['/tools/mark', '.mark-page', 'tool-sub-err'], ['/tools/mark', '.mark-page', 'tool-error-text'],
      ['/tools/inspect', '.inspect-page', 'ins-error'],
    ]) {
      await openTool(session, route, `return !!document.querySelector('${page}')`)
      const split = await js(`const [page, css, text] = arguments
        const el = document.createElement('div')
        el.className = css
        el.style.width = '240px'
        el.textContent = text
        document.querySelector(page).append(el)
        const node = el.firstChild, lines = (from, to) => {
          const range = document.createRange()
          range.setStart(node, from)
          range.setEnd(node, to)
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size
        }
        const out = { words: [], path: 0, overflow: el.scrollWidth > el.clientWidth }
        for (const m of text.matchAll(/\\S+/g)) {
          const n = lines(m.index, m.index + m[0].length)
          if (m[0].startsWith('/tmp/')) out.path = n
          else if (n > 1) out.words.push(m[0])
        }
        el.remove()
        return out`, [page, css, text])
      assert.deepEqual(split, { words: [], path: split.path, overflow: false }, css)
      assert.ok(split.path > 1, `${css}: the path wraps (${split.path} lines)`)
    }
  })
})
