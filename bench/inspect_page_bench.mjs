// Main-thread time of the inspect page in the real program: an answer of 50 records with 1,000
// tags each (given in place of the real answer, as one answer) to the cards painted, opening one
// 1,000-tag card, and single filter keystrokes in it.
//   tests/e2e/run BUILD_DIR bench/inspect_page_bench.mjs [ROUNDS]
// Targets: the cards painted under 300 ms, a card opened under 100 ms, a keystroke under 30 ms.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { dropPaths, invoke, openTool, startApp, waitFor } from '../tests/e2e/app.mjs'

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

// The answer is a stand-in (automation builds) that the native side gives the page's own call, so
// the page's reading, merging and drawing are what is timed: from the answer's arrival (the page
// marks it, user timing) to the cards laid out, and to the frame after. The shell parses the
// answer's text just before; that parse is timed apart on the same text and added.
const INSTRUMENT = `
  const bench = (window.__bench = { armed: false, painted: null, laidOut: null, parse: null })
  new PerformanceObserver((list) => {
    const e = list.getEntries().find((m) => m.name === 'nimbrel:answer' && m.detail?.command === 'inspect_files')
    if (!e || !bench.armed) return
    bench.armed = false
    const wait = () => {
      if (document.querySelectorAll('.ins-card').length < ${CARDS}) return setTimeout(wait, 0)
      document.querySelector('.ins-list').scrollHeight
      bench.laidOut = performance.now() - e.startTime
      requestAnimationFrame(() => { bench.painted = performance.now() - e.startTime })
    }
    wait()
  }).observe({ entryTypes: ['mark'] })`

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor((a.length - 1) / 2)]

const work = mkdtempSync(path.join(tmpdir(), 'nimbrel-inspect-bench-'))
writeFileSync(path.join(work, 'one.jpg'), 'x')
const session = await startApp()
const js = (body, args) => session.execute(body, args)
const figures = { parse: [], answerLaidOut: [], answerPainted: [], open: [], openScript: [], keystroke: [] }
try {
  await openTool(session, '/tools/inspect', `return !!document.querySelector('.inspect-page .ins-keyword')`)
  await js(INSTRUMENT)
  for (let round = 0; round < ROUNDS; round++) {
    await js(`document.querySelector('.inspect-page .tool-drop .btn-ghost')?.click()`)
    const text = answer(round)
    const stubbed = await invoke(session, 'automation:stub', { command: 'inspect_files', answer: JSON.parse(text) })
    if (!stubbed.ok) throw new Error(JSON.stringify(stubbed))
    const parse = await js(`const t0 = performance.now(); JSON.parse(arguments[0]); return performance.now() - t0`, [text])
    await js('Object.assign(window.__bench, { armed: true, painted: null, laidOut: null })')
    await dropPaths(session, [work])
    await waitFor(() => js('return window.__bench.painted !== null'), { timeoutMs: 60000, what: 'the cards' })
    const { laidOut, painted } = await js('return window.__bench')
    figures.parse.push(parse)
    figures.answerLaidOut.push(parse + laidOut)
    figures.answerPainted.push(parse + painted)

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
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
  console.log(JSON.stringify({ load, cards: CARDS, tagsPerCard: TAGS, ...report }, null, 1))
} finally {
  await session.delete()
  rmSync(work, { recursive: true, force: true })
}
