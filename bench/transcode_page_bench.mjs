// Main-thread time of the transcode page in the real program: 100 rows in a running batch and
// 10,000 "transcode-progress" events sent by the native side as a batch sends them (each file's
// whole percents in turn, then its final stage), a few at a time.
//   tests/e2e/run BUILD_DIR bench/transcode_page_bench.mjs   (SPACING_MS=4 PER_TICK=2)
import { invoke, openTool, startApp, waitFor } from '../tests/e2e/app.mjs'

const ROWS = 100
const PERCENTS = 100 // events per file: 1 … 99 per cent encoding, then "done"
const SPACING_MS = Number(process.env.SPACING_MS ?? 4)
const PER_TICK = Number(process.env.PER_TICK ?? 2)
const FRAME_MS = 16 // the page kit's FRAME_MS
const paths = Array.from({ length: ROWS }, (_, i) => `/bench/视频 ${String(i).padStart(3, '0')}.mp4`)

// The probe's and the batch's answers are the page's own (injected where the shell hands answers
// to the page, fetch), so no FFmpeg runs; the events come from the native side through the test
// build's emit hook. The timing sits around the frozen shell interface: each event from a
// listener registered before the page's to one registered after it (the page only queues it),
// plus every task in which the page applies the queued events, up to their layout. Rows whose
// DOM changed in an apply are counted against the rows the apply's events named.
const INSTRUMENT = `
  const bench = (window.__bench = { queue: 0, apply: 0, layout: 0, applies: 0, events: 0, t0: 0, named: new Set(), redrawn: 0, changed: 0, release: null })
  const records = ${JSON.stringify(paths)}.map((path) => ({ path, name: path.slice(8), size: 104857600, durationSec: 37.4, videoCodec: 'h264', audioCodec: 'aac', error: null }))
  const fetch0 = window.fetch
  window.fetch = (url, init) => {
    const u = String(url)
    if (u.endsWith('/__ipc/probe_transcode')) return Promise.resolve({ ok: true, text: () => Promise.resolve(JSON.stringify(records)) })
    if (u.endsWith('/__ipc/transcode_videos')) {
      const sent = JSON.parse(init.body).paths
      return new Promise((resolve) => { bench.release = () => resolve({ ok: true, text: () => Promise.resolve(JSON.stringify(sent.map((path) =>
        ({ path, status: 'success', outputPath: path.replace('.mp4', '_h265.mp4'), outputSize: 62914560, sourceCodec: 'h264', note: null, error: null })))) }) })
    }
    return fetch0(url, init)
  }
  const list = () => document.querySelector('.transcode-page .tool-list')
  const seen = []
  const observer = new MutationObserver((records) => { seen.push(...records) })
  const setTimeout0 = window.setTimeout
  window.setTimeout = (fn, ms, ...rest) => setTimeout0(ms !== ${FRAME_MS} || typeof fn !== 'function' ? fn : () => {
    const named = bench.named
    bench.named = new Set()
    observer.takeRecords()
    seen.length = 0
    const t0 = performance.now()
    fn()
    Promise.resolve().then(() => Promise.resolve()).then(() => {
      const t1 = performance.now()
      list().scrollHeight
      bench.apply += performance.now() - t0
      bench.layout += performance.now() - t1
      bench.applies++
      const rows = new Set()
      for (const m of [...seen, ...observer.takeRecords()]) {
        const node = m.target.nodeType === 1 ? m.target : m.target.parentElement
        const row = node?.closest('.tool-row')
        if (row) rows.add(row)
      }
      bench.redrawn += rows.size
      bench.changed += named.size
    })
  }, ms, ...rest)
  window.__shell.listen('transcode-progress', (p) => { bench.t0 = performance.now(); bench.named.add(p.path) })
  bench.observe = () => observer.observe(list(), { subtree: true, childList: true, characterData: true, attributes: true })`

const AFTER_PAGE = `const bench = window.__bench
  window.__shell.listen('transcode-progress', () => { bench.queue += performance.now() - bench.t0; bench.events++ })`

const session = await startApp()
const js = (body, args) => session.execute(body, args)
try {
  const ready = `const b = [...document.querySelectorAll('.transcode-page .tool-drop button')]; return b.length === 2 && !b[0].disabled`
  await openTool(session, '/tools/transcode', ready)
  await js(INSTRUMENT)
  await js(AFTER_PAGE)
  const sent = await invoke(session, 'automation:emit', { event: 'shell://drop', payload: { paths: ['/bench'] } })
  if (!sent.ok) throw new Error(JSON.stringify(sent))
  await waitFor(() => js(`return document.querySelectorAll('.transcode-page .tool-row').length === ${ROWS}`), { timeoutMs: 30000, what: 'the rows' })
  await js(`[...document.querySelectorAll('.transcode-page button')].find((b) => b.textContent.includes('开始转码')).click()`)
  await waitFor(() => js(`return !!document.querySelector('.transcode-page .tool-counter')`), { what: 'the batch' })
  await js('window.__bench.observe()')
  const total = ROWS * PERCENTS
  await session.executeAsync(`const [paths, percents, spacing, perTick, done] = arguments
    let i = 0
    const send = () => {
      const file = Math.floor(i / percents), step = i % percents + 1
      const payload = step < percents
        ? { path: paths[file], index: file, total: paths.length, stage: 'encoding', percent: step + 0.37 }
        : { path: paths[file], index: file, total: paths.length, stage: 'done', percent: null }
      window.__shell.invoke('automation:emit', { event: 'transcode-progress', payload })
      i++
    }
    // Sending takes longer than a script may run: the page counts what arrives.
    const timer = setInterval(() => {
      for (let k = 0; k < perTick && i < paths.length * percents; k++) send()
      if (i >= paths.length * percents) clearInterval(timer)
    }, spacing)
    done(true)`, [paths, PERCENTS, SPACING_MS, PER_TICK])
  await waitFor(() => js(`return window.__bench.events >= ${total}`), { timeoutMs: 300000, what: 'the events' })
  await new Promise((r) => setTimeout(r, 200))
  const counter = await js(`return document.querySelector('.transcode-page .tool-counter').textContent.trim()`)
  await js('window.__bench.release()')
  await waitFor(() => js(`return !document.querySelector('.transcode-page .tool-counter')`), { what: 'the answer' })
  const b = await js(`const b = window.__bench; return { events: b.events, applies: b.applies, queueMs: b.queue, applyMs: b.apply, layoutMs: b.layout, redrawn: b.redrawn, changed: b.changed,
    done: document.querySelectorAll('.transcode-page .tool-row .badge-ok').length }`)
  console.log(JSON.stringify({
    rows: ROWS, events: b.events, spacingMs: SPACING_MS, perTick: PER_TICK, counterAtEnd: counter, rowsDone: b.done,
    mainThreadMs: b.queueMs + b.applyMs, perEventMs: (b.queueMs + b.applyMs) / b.events,
    queueMs: b.queueMs, applyMs: b.applyMs, layoutMs: b.layoutMs, applies: b.applies, perApplyMs: b.applyMs / b.applies,
    rowsRedrawn: b.redrawn, rowsNamedByEvents: b.changed,
  }, null, 1))
} finally {
  await session.delete()
}
