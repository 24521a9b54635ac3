// Main-thread time of the transcode page in the real program: 100 rows in a running batch and
// 10,000 "transcode-progress" events replayed by the native side as a batch sends them (each
// file's whole percents in turn, then its final stage), a few at a time.
//   tests/e2e/run BUILD_DIR bench/transcode_page_bench.mjs   (SPACING_MS=4 PER_TICK=2)
// Target: under 1 ms of main-thread time per event.
import { readFileSync } from 'node:fs'
import { invoke, openTool, startApp, waitFor } from '../tests/e2e/app.mjs'

const ROWS = 100
const PERCENTS = 100 // events per file: 1 … 99 per cent encoding, then "done"
const SPACING_MS = Number(process.env.SPACING_MS ?? 4)
const PER_TICK = Number(process.env.PER_TICK ?? 2)
const paths = Array.from({ length: ROWS }, (_, i) => `/bench/视频 ${String(i).padStart(3, '0')}.mp4`)

// The probe's answer is a stand-in and the batch's call is held (automation builds), so no
// FFmpeg runs; the events are replayed from a native thread. The page marks each applied queue
// of events up to the view's update (user timing); the layout that follows is forced and timed
// when the entry is observed. Each event's own cost is the time from a listener registered
// before the page's to one registered after it. Rows whose DOM changed are counted against the
// rows that the events named.
const INSTRUMENT = `
  const bench = (window.__bench = { queue: 0, events: 0, t0: 0, script: 0, layout: 0, applies: 0, named: new Set(), redrawn: 0, changed: 0 })
  const list = () => document.querySelector('.transcode-page .tool-list')
  const seen = []
  const observer = new MutationObserver((records) => { seen.push(...records) })
  new PerformanceObserver((entries) => {
    const applied = entries.getEntries().filter((e) => e.name === 'nimbrel:applied')
    if (applied.length === 0) return
    const t = performance.now()
    list().scrollHeight
    bench.layout += performance.now() - t
    for (const e of applied) { bench.script += e.duration; bench.applies++ }
    const rows = new Set()
    for (const m of [...seen.splice(0), ...observer.takeRecords()]) {
      const node = m.target.nodeType === 1 ? m.target : m.target.parentElement
      const row = node?.closest('.tool-row')
      if (row) rows.add(row)
    }
    bench.redrawn += rows.size
    bench.changed += bench.named.size
    bench.named = new Set()
  }).observe({ entryTypes: ['measure'] })
  window.__shell.listen('transcode-progress', (p) => { bench.t0 = performance.now(); bench.named.add(p.path) })
  bench.observe = () => observer.observe(list(), { subtree: true, childList: true, characterData: true, attributes: true })`

const AFTER_PAGE = `const bench = window.__bench
  window.__shell.listen('transcode-progress', () => { bench.queue += performance.now() - bench.t0; bench.events++ })`

const session = await startApp()
const js = (body, args) => session.execute(body, args)
const call = async (cmd, args) => {
  const answer = await invoke(session, cmd, args)
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer)}`)
}
try {
  const ready = `const b = [...document.querySelectorAll('.transcode-page .tool-drop button')]; return b.length === 2 && !b[0].disabled`
  await openTool(session, '/tools/transcode', ready)
  await js(INSTRUMENT)
  await js(AFTER_PAGE)
  const records = paths.map((p) => ({ path: p, name: p.slice(8), size: 104857600, durationSec: 37.4, videoCodec: 'h264', audioCodec: 'aac', error: null }))
  await call('automation:stub', { command: 'probe_transcode', answer: records })
  await call('automation:emit', { event: 'shell://drop', payload: { paths: ['/bench'] } })
  await waitFor(() => js(`return document.querySelectorAll('.transcode-page .tool-row').length === ${ROWS}`), { timeoutMs: 30000, what: 'the rows' })
  await call('automation:stub', { command: 'transcode_videos', hold: true })
  await js(`[...document.querySelectorAll('.transcode-page button')].find((b) => b.textContent.includes('开始转码')).click()`)
  await waitFor(() => js(`return !!document.querySelector('.transcode-page .tool-counter')`), { what: 'the batch' })
  await js('window.__bench.observe()')
  const payloads = []
  for (let file = 0; file < ROWS; file++) {
    for (let step = 1; step < PERCENTS; step++) payloads.push({ path: paths[file], index: file, total: ROWS, stage: 'encoding', percent: step + 0.37 })
    payloads.push({ path: paths[file], index: file, total: ROWS, stage: 'done', percent: null })
  }
  await call('automation:replay', { event: 'transcode-progress', payloads, spacingMs: SPACING_MS, perTick: PER_TICK })
  await waitFor(() => js(`return window.__bench.events >= ${payloads.length}`), { timeoutMs: 300000, what: 'the events' })
  await new Promise((r) => setTimeout(r, 200))
  const counter = await js(`return document.querySelector('.transcode-page .tool-counter').textContent.trim()`)
  await call('automation:release', { command: 'transcode_videos', answer: paths.map((p) =>
    ({ path: p, status: 'success', outputPath: p.replace('.mp4', '_h265.mp4'), outputSize: 62914560, sourceCodec: 'h264', note: null, error: null })) })
  await waitFor(() => js(`return !document.querySelector('.transcode-page .tool-counter')`), { what: 'the answer' })
  const b = await js(`const b = window.__bench; return { events: b.events, applies: b.applies, queueMs: b.queue, scriptMs: b.script, layoutMs: b.layout, redrawn: b.redrawn, changed: b.changed,
    done: document.querySelectorAll('.transcode-page .tool-row .badge-ok').length }`)
  const applyMs = b.scriptMs + b.layoutMs
  console.log(JSON.stringify({
    load: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
    rows: ROWS, events: b.events, spacingMs: SPACING_MS, perTick: PER_TICK, counterAtEnd: counter, rowsDone: b.done,
    mainThreadMs: b.queueMs + applyMs, perEventMs: (b.queueMs + applyMs) / b.events,
    queueMs: b.queueMs, applyMs, scriptMs: b.scriptMs, layoutMs: b.layoutMs, applies: b.applies, perApplyMs: applyMs / b.applies,
    rowsRedrawn: b.redrawn, rowsNamedByEvents: b.changed,
  }, null, 1))
} finally {
  await session.delete()
}
