// Sign-in benchmark on the real program: from the process start to the sign-in page drawn and
// ready for input, over several launches with no stored session; then the page's initial download.
// Run: tests/e2e/run build bench/signin_bench.mjs [launches]
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { Session, processes, waitFor } from '../tests/e2e/webdriver.mjs'

const driver = process.env.NIMBREL_E2E_DRIVER
const driverPid = Number(process.env.NIMBREL_E2E_DRIVER_PID)
const app = process.env.NIMBREL_E2E_APP
const launches = Number(process.argv[2] ?? 7)
const ticks = 100  // USER_HZ on Linux
// From the uptime, not /proc/stat's btime: that is whole seconds, which would shift every figure
// by up to a second.
const bootEpochMs = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (${xs.map((x) => x.toFixed(0)).join(', ')})`

const rows = { page: [], navigation: [], document: [], loaded: [], painted: [], ready: [], interactive: [] }
for (let i = 0; i < launches; i++) {
  const session = await Session.start(driver, { binary: app, args: ['--automation'], driverPid })
  if (session.pid === undefined) throw new Error('the program that the driver started was not found')
  const startEpoch = bootEpochMs + (session.startTicks * 1000) / ticks
  // Polled as fast as the driver answers: the first moment the form is there and its input
  // takes the focus. The page's own clock gives the other points; the paint entry may come later.
  const seen = await waitFor(() => session.execute(
    `const input = document.querySelector('input[name="username"]');
     if (!input || !document.querySelector('.submit-btn')) return null;
     input.focus();
     if (document.activeElement !== input) return null;
     input.blur();
     const nav = performance.getEntriesByType('navigation')[0];
     return { origin: performance.timeOrigin, ready: performance.now(), document: nav.responseEnd, loaded: nav.loadEventEnd }`),
    { intervalMs: 1, what: 'the sign-in form' })
  seen.painted = await waitFor(() => session.execute(
    `const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
     return paint ? paint.startTime : null`), { timeoutMs: 5000, what: 'the first contentful paint' }).catch(() => null)
  const at = (t) => seen.origin + t - startEpoch
  rows.navigation.push(at(0))
  rows.document.push(at(seen.document))
  rows.loaded.push(at(seen.loaded))
  if (seen.painted !== null) rows.painted.push(at(seen.painted))
  rows.ready.push(at(seen.ready))
  rows.interactive.push(at(Math.max(seen.ready, seen.painted ?? 0)))
  rows.page.push(Math.max(seen.ready, seen.painted ?? 0))
  await session.delete()
  await waitFor(() => !processes().some((p) => p.pid === session.pid), { what: 'the program to exit' })
}

console.log(`load average at the end: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}` +
  ` (${launches} launches; process start has 10 ms resolution)`)
console.log(`start to the page's navigation start: ${fmt(rows.navigation)}`)
console.log(`start to index.html received:       ${fmt(rows.document)}`)
console.log(`start to the page's load event:     ${fmt(rows.loaded)}`)
if (rows.painted.length) console.log(`start to the sign-in page drawn:    ${fmt(rows.painted)}  (first contentful paint)`)
console.log(`start to the form seen taking focus: ${fmt(rows.ready)}  (polled through the driver)`)
console.log(`start to interactive (both above):  ${fmt(rows.interactive)}`)
// Under automation the view is made only when the driver asks for it: the time before the
// navigation starts holds the driver's launch, the rest is the page's own.
console.log(`navigation start to interactive:    ${fmt(rows.page)}`)

// The bytes behind the first page, from the page build that the program embeds.
process.stdout.write(execFileSync('node', ['frontend/bench/initial-download.mjs'], { encoding: 'utf8' })
  .split('\n').filter((l) => /^(initial download|largest script)/.test(l)).join('\n') + '\n')
