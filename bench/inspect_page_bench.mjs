// Main-thread time of the inspect page in the real program: an answer of 50 records with 1,000
// tags each (injected in place of the real answer's body, as one answer) to the cards painted,
// opening one 1,000-tag card, and single filter keystrokes in it.
//   tests/e2e/run BUILD_DIR bench/inspect_page_bench.mjs [ROUNDS]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { dropPaths, openTool, startApp, waitFor } from '../tests/e2e/app.mjs'

const ROUNDS = Number(process.argv[2] ?? 5)
const CARDS = 50
const TAGS = 1000
const GROUPS = ['File', 'EXIF', 'XMP-dc', 'XMP-xmp', 'IPTC', 'Composite', 'ICC_Profile', 'MakerNotes']

function answer(round) {
  return JSON.stringify(Array.from({ length: CARDS }, (_, c) => ({
    path: `/bench/${round}/file ${String(c).padStart(2, '0')}.jpg`,
    name: `file ${String(c).padStart(2, '0')}.jpg`,
    size: 1843200 + c,
    fileType: 'JPEG',
    mediaKind: 'image',
    keywordGroups: [{ source: 'XMP-dc:Subject', values: ['contains-synthetic-performer', `kw${c}`] }],
    hasMarkKeyword: c % 2 === 0,
    tagCount: TAGS,
    allTags: Array.from({ length: TAGS }, (_, t) => ({ group: GROUPS[t % GROUPS.length], name: `Tag${t}`, value: `值 ${t} ${'x'.repeat(t % 40)}` })),
    error: null,
  })))
}

// The answer's body is replaced where the shell hands it to the page (fetch), so the page's own
// reading, merging and drawing are what is timed: from the body's arrival to the frame after the
// cards are laid out.
const INSTRUMENT = `
  const bench = (window.__bench = { body: null, painted: null, laidOut: null })
  const fetch0 = window.fetch
  window.fetch = (url, init) => fetch0(url, init).then((response) => {
    if (!String(url).endsWith('/__ipc/inspect_files') || bench.body === null) return response
    return { ok: response.ok, text: () => response.text().then(() => {
      const t0 = performance.now()
      const body = bench.body
      bench.body = null
      const p0 = performance.now(); JSON.parse(body); bench.parse = performance.now() - p0
      const wait = () => {
        if (document.querySelectorAll('.ins-card').length < ${CARDS}) return setTimeout(wait, 0)
        document.querySelector('.ins-list').scrollHeight
        bench.laidOut = performance.now() - t0
        requestAnimationFrame(() => { bench.painted = performance.now() - t0 })
      }
      setTimeout(wait, 0)
      return body
    }) }
  })`

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor((a.length - 1) / 2)]

const work = mkdtempSync(path.join(tmpdir(), 'nimbrel-inspect-bench-'))
writeFileSync(path.join(work, 'one.jpg'), 'x')
const session = await startApp()
const js = (body, args) => session.execute(body, args)
const figures = { answerLaidOut: [], answerPainted: [], open: [], openScript: [], keystroke: [] }
try {
  await openTool(session, '/tools/inspect', `return !!document.querySelector('.inspect-page .ins-keyword')`)
  await js(INSTRUMENT)
  for (let round = 0; round < ROUNDS; round++) {
    await js(`document.querySelector('.inspect-page .tool-drop .btn-ghost')?.click()`)
    await js('window.__bench.body = arguments[0]; window.__bench.painted = null', [answer(round)])
    await dropPaths(session, [work])
    await waitFor(() => js('return window.__bench.painted !== null'), { timeoutMs: 60000, what: 'the cards' })
    const { laidOut, painted, parse } = await js('return window.__bench')
    figures.answerLaidOut.push(laidOut)
    figures.answerPainted.push(painted)

    // Opening the first card: the click to its 1,000 rows laid out.
    const opened = await js(`const t0 = performance.now()
      document.querySelector('.ins-card .ins-toggle').click()
      return new Promise((done) => setTimeout(() => { const t1 = performance.now(); document.querySelector('.ins-list').scrollHeight; done([performance.now() - t0, t1 - t0]) }, 0))`)
    figures.open.push(opened[0])
    figures.openScript.push(opened[1])
    if (await js(`return document.querySelectorAll('.ins-card .ins-tag').length`) !== TAGS) throw new Error('the card did not open')

    // Typing "tag12" and back, one keystroke at a time.
    for (const text of ['t', 'ta', 'tag', 'tag1', 'tag12', 'tag1', 'tag', '']) {
      figures.keystroke.push(await js(`const input = document.querySelector('.ins-card .ins-filter')
        const t0 = performance.now()
        input.value = arguments[0]
        input.dispatchEvent(new Event('input'))
        return new Promise((done) => setTimeout(() => { document.querySelector('.ins-list').scrollHeight; done(performance.now() - t0) }, 0))`, [text]))
    }
  }
  const report = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, { median: median(v), max: Math.max(...v), runs: v.length }]))
  console.log(JSON.stringify({ cards: CARDS, tagsPerCard: TAGS, ...report }, null, 1))
} finally {
  await session.delete()
  rmSync(work, { recursive: true, force: true })
}
