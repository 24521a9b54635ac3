// Main-thread time of the mark page in the real program: 300 files added at once (from the
// probe's answer to the rows laid out) and a batch's 1,500 "mark-progress" events replayed by the
// native side to the page's running batch (its call held), once as one burst and once spaced out
// as a running batch sends them.
//   tests/e2e/run BUILD_DIR bench/mark_page_bench.mjs   (SPACING_MS=4)
// Targets: the 300 rows and the 1,500 events each under 200 ms.
import { execFileSync } from 'node:child_process'
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { invoke, setLocalStorage, signInItems, startApp, waitFor } from '../tests/e2e/app.mjs'

const ROWS = 300
const EVENTS = 1500
const SPACING_MS = Number(process.env.SPACING_MS ?? 4)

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

// The page marks each answer's arrival and spans each applied queue of events up to the view's
// update (user timing); the layout that follows is forced and timed when the entry is observed.
// Each event's own cost is the time from a listener registered before the page's to one
// registered after it (the page only queues it). The clock ticks in whole milliseconds: single
// timings are 0, 1 or 2, so only the sums and the mean per apply mean anything.
const INSTRUMENT = `
  const bench = (window.__bench = { add: null, queue: 0, events: 0, t0: 0, applies: [], layouts: [] })
  const layout = () => document.body.offsetHeight
  new PerformanceObserver((list) => {
    let laidOut = false
    for (const e of list.getEntries()) {
      if (e.name === 'nimbrel:answer' && e.detail?.command === 'expand_and_probe') {
        layout()
        laidOut = true
        bench.add = performance.now() - e.startTime
      }
      if (e.name === 'nimbrel:applied') {
        const t = performance.now()
        if (!laidOut) layout()
        laidOut = true
        bench.layouts.push(performance.now() - t)
        bench.applies.push(e.duration)
      }
    }
  }).observe({ entryTypes: ['mark', 'measure'] })
  window.__shell.listen('mark-progress', () => { bench.t0 = performance.now() })
  location.hash = '#/tools/mark'`

const AFTER_PAGE = `const bench = window.__bench
  window.__shell.listen('mark-progress', () => { bench.queue += performance.now() - bench.t0; bench.events++ })`

async function sendEvents(session, spacingMs) {
  await session.execute('Object.assign(window.__bench, { queue: 0, events: 0, applies: [], layouts: [] })')
  const stages = ['remuxing', 'writing', 'verifying', 'verifying', 'done']
  const payloads = Array.from({ length: EVENTS }, (_, i) => {
    const file = Math.floor(i / (2 * stages.length)) * 2 + (i % 2)
    return { path: paths[file % paths.length], index: file, total: paths.length, stage: stages[Math.floor(i / 2) % stages.length] }
  })
  const sent = await invoke(session, 'automation:replay', { event: 'mark-progress', payloads, spacingMs, perTick: 1 })
  if (!sent.ok) throw new Error(JSON.stringify(sent))
  await waitFor(() => session.execute(`return window.__bench.events >= ${EVENTS}`), { timeoutMs: 120000, what: 'the events' })
  await new Promise((r) => setTimeout(r, 200))
  return session.execute(`const b = window.__bench
    const q = (a, f) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(f * (s.length - 1))] }
    const sum = (a) => a.reduce((x, y) => x + y, 0)
    const apply = sum(b.applies) + sum(b.layouts)
    return { events: b.events, mainThreadMs: b.queue + apply, queueMs: b.queue, applyMs: apply, scriptMs: sum(b.applies), layoutMs: sum(b.layouts),
      applies: b.applies.length, perApplyMs: apply / b.applies.length, scriptP50: q(b.applies, 0.5), scriptP90: q(b.applies, 0.9), layoutP50: q(b.layouts, 0.5), layoutMax: q(b.layouts, 1),
      done: document.querySelectorAll('.tool-row .badge-ok').length }`)
}

const session = await startApp()
try {
  await setLocalStorage(session, signInItems())
  await session.execute(INSTRUMENT)
  await waitFor(() => session.execute(`const b = [...document.querySelectorAll('.mark-page .tool-drop button')];
    return b.length === 2 && !b[0].disabled`), { timeoutMs: 60000, what: 'the mark page' })
  await session.execute(AFTER_PAGE)
  const contentVisibility = await session.execute('return CSS.supports("content-visibility", "auto")')

  const dropped = await invoke(session, 'automation:emit', { event: 'shell://drop', payload: { paths: [folder] } })
  if (!dropped.ok) throw new Error(JSON.stringify(dropped))
  await waitFor(() => session.execute('return window.__bench.add !== null'), { timeoutMs: 60000, what: 'the rows' })
  const add = await session.execute('return { rows: document.querySelectorAll(".tool-row").length, mainThreadMs: window.__bench.add }')
  // The batch's own call is held: no file is touched, the events are the replayed ones.
  const held = await invoke(session, 'automation:stub', { command: 'mark_videos', hold: true })
  if (!held.ok) throw new Error(JSON.stringify(held))
  await session.execute(`[...document.querySelectorAll('.mark-page button')].find((b) => b.textContent.includes('开始打标')).click()`)
  await waitFor(() => session.execute(`return !!document.querySelector('.mark-page .tool-counter')`), { what: 'the batch' })
  const burst = await sendEvents(session, 0)
  const spaced = await sendEvents(session, SPACING_MS)
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
  console.log(JSON.stringify({ load, contentVisibility, add300: add, events1500Burst: burst, [`events1500Every${SPACING_MS}ms`]: spaced }, null, 1))
} finally {
  await session.delete()
  rmSync(work, { recursive: true, force: true })
}
