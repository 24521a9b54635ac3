// Main-thread time of the mark page in the real program: 300 files added at once (from the
// probe's answer to the rows laid out) and a batch's 1,500 "mark-progress" events sent by the
// native side to the page's running batch (its call held), once as one burst and once spaced out
// as a running batch sends them.
//   tests/e2e/run BUILD_DIR bench/mark_page_bench.mjs   (SPACING_MS=4)
import { execFileSync } from 'node:child_process'
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { invoke, setLocalStorage, signInItems, startApp, waitFor } from '../tests/e2e/app.mjs'

const ROWS = 300
const EVENTS = 1500
const SPACING_MS = Number(process.env.SPACING_MS ?? 4)
const FRAME_MS = 16 // the page kit's FRAME_MS

const work = mkdtempSync(path.join(tmpdir(), 'nimbrel-mark-bench-'))
const seed = path.join(work, 'seed.jpg')
execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120', '-frames:v', '1', seed])
const folder = path.join(work, 'files')
mkdirSync(folder)
const paths = []
for (let i = 0; i < ROWS; i++) {
  const file = path.join(folder, `文件 ${String(i).padStart(3, '0')}.jpg`)
  copyFileSync(seed, file)
  paths.push(file)
}

// The shell's interface is frozen, so the timing sits around it: the probe's answer from its
// body's arrival (the shell reads answers with fetch) to the rows laid out; each event from a
// listener registered before the page's to one registered after it (the page only queues it),
// plus every task in which the page applies the queued events, up to their layout.
// The clock here ticks in whole milliseconds: single timings are 0, 1 or 2, so only the sums
// and the mean per apply mean anything, and runs differ by some 15 %.
const INSTRUMENT = `
  const bench = (window.__bench = { add: null, queue: 0, apply: 0, layout: 0, applies: 0, events: 0, t0: 0, layouts: [], scripts: [] })
  const layout = () => document.body.offsetHeight
  const fetch0 = window.fetch
  window.fetch = (url, init) => {
    // The batch that the events belong to is the page's own; its call is held, no file is touched.
    if (String(url).endsWith('/__ipc/mark_videos')) return new Promise(() => {})
    return fetch0(url, init).then((response) => {
    if (!String(url).endsWith('/__ipc/expand_and_probe')) return response
    return { ok: response.ok, text: () => response.text().then((text) => {
      const t0 = performance.now()
      setTimeout(() => { layout(); bench.add = performance.now() - t0 }, 0)
      return text
    }) }
  })
  }
  const setTimeout0 = window.setTimeout
  window.setTimeout = (fn, ms, ...rest) => setTimeout0(ms !== ${FRAME_MS} || typeof fn !== 'function' ? fn : () => {
    const t0 = performance.now()
    fn()
    Promise.resolve().then(() => Promise.resolve()).then(() => {
      const t1 = performance.now()
      layout()
      bench.apply += performance.now() - t0
      bench.layout += performance.now() - t1
      bench.layouts.push(performance.now() - t1)
      bench.scripts.push(t1 - t0)
      bench.applies++
    })
  }, ms, ...rest)
  window.__shell.listen('mark-progress', () => { bench.t0 = performance.now() })
  location.hash = '#/tools/mark'`

const AFTER_PAGE = `const bench = window.__bench
  window.__shell.listen('mark-progress', () => { bench.queue += performance.now() - bench.t0; bench.events++ })`

async function sendEvents(session, spacingMs) {
  await session.execute('Object.assign(window.__bench, { queue: 0, apply: 0, layout: 0, applies: 0, events: 0, layouts: [], scripts: [] })')
  const stages = ['remuxing', 'writing', 'verifying', 'verifying', 'done']
  await session.executeAsync(`const [paths, stages, n, spacing, done] = arguments
    const calls = []
    let i = 0
    const send = () => {
      const file = Math.floor(i / (2 * stages.length)) * 2 + (i % 2)
      const payload = { path: paths[file % paths.length], index: file, total: paths.length, stage: stages[Math.floor(i / 2) % stages.length] }
      calls.push(window.__shell.invoke('automation:emit', { event: 'mark-progress', payload }))
      i++
    }
    if (spacing === 0) { while (i < n) send(); Promise.all(calls).then(() => done(true)) }
    else { const timer = setInterval(() => { send(); if (i >= n) { clearInterval(timer); Promise.all(calls).then(() => done(true)) } }, spacing) }`,
  [paths, stages, EVENTS, spacingMs])
  await waitFor(() => session.execute(`return window.__bench.events >= ${EVENTS}`), { timeoutMs: 120000, what: 'the events' })
  await new Promise((r) => setTimeout(r, 200))
  return session.execute(`const b = window.__bench
    const q = (a, f) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(f * (s.length - 1))] }
    return { layoutP50: q(b.layouts, 0.5), layoutP90: q(b.layouts, 0.9), layoutMax: q(b.layouts, 1), scriptP50: q(b.scripts, 0.5), scriptP90: q(b.scripts, 0.9), events: b.events, mainThreadMs: b.queue + b.apply, perApplyMs: b.apply / b.applies, queueMs: b.queue, applyMs: b.apply, layoutMs: b.layout, applies: b.applies,
      done: document.querySelectorAll('.tool-row .badge-ok').length }`)
}

const session = await startApp()
try {
  await setLocalStorage(session, signInItems())
  await session.execute(INSTRUMENT)
  await waitFor(() => session.execute(`const b = [...document.querySelectorAll('.mark-page .tool-drop button')];
    return b.length === 2 && !b[0].disabled`), { what: 'the mark page' })
  await session.execute(AFTER_PAGE)
  const contentVisibility = await session.execute('return CSS.supports("content-visibility", "auto")')

  const sent = await invoke(session, 'automation:emit', { event: 'shell://drop', payload: { paths: [folder] } })
  if (!sent.ok) throw new Error(JSON.stringify(sent))
  await waitFor(() => session.execute('return window.__bench.add !== null'), { timeoutMs: 60000, what: 'the rows' })
  const add = await session.execute('return { rows: document.querySelectorAll(".tool-row").length, mainThreadMs: window.__bench.add }')
  await session.execute(`[...document.querySelectorAll('.mark-page button')].find((b) => b.textContent.includes('开始打标')).click()`)
  await waitFor(() => session.execute(`return !!document.querySelector('.mark-page .tool-counter')`), { what: 'the batch' })
  const burst = await sendEvents(session, 0)
  const spaced = await sendEvents(session, SPACING_MS)
  console.log(JSON.stringify({ contentVisibility, add300: add, events1500Burst: burst, [`events1500Every${SPACING_MS}ms`]: spaced }))
} finally {
  await session.delete()
  rmSync(work, { recursive: true, force: true })
}
