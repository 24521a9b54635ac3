// Window benchmark on the real program: start-up to the page's first script, memory of the
// program with its web view processes (PSS summed), and the round trip of a trivial command.
// Run: tests/e2e/run build bench/window_bench.mjs [launches]
import { readFileSync } from 'node:fs'
import { Session, descendants, processes, waitFor } from '../tests/e2e/webdriver.mjs'

const driver = process.env.NIMBREL_E2E_DRIVER
const driverPid = Number(process.env.NIMBREL_E2E_DRIVER_PID)
const app = process.env.NIMBREL_E2E_APP
const launches = Number(process.argv[2] ?? 5)
const ticks = 100  // USER_HZ on Linux
// Boot time on the wall clock. /proc/stat's btime is cut to whole seconds, which put up to a
// second too much on every start-up; /proc/uptime is good to 10 ms, like the process start.
const bootEpochMs = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000

function pssKb(pid) {
  try { return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) } catch { return 0 }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const startups = [], memories = []
let rtt
for (let i = 0; i < launches; i++) {
  const session = await Session.start(driver, { binary: app, args: ['--automation'], driverPid })
  if (session.pid === undefined) throw new Error('the program that the driver started was not found')
  await waitFor(() => session.execute('return document.readyState === "complete" && !!window.__shell'))
  const startEpoch = bootEpochMs + (session.startTicks * 1000) / ticks
  // The page's start-up script issues its first command at once: that request's start time.
  const firstScript = await session.execute(
    `const ipc = performance.getEntriesByType('resource').find((e) => e.name.includes('/__ipc/'));
     const nav = performance.getEntriesByType('navigation')[0];
     return performance.timeOrigin + (ipc ? ipc.startTime : nav.domContentLoadedEventStart)`)
  startups.push(firstScript - startEpoch)
  await new Promise((r) => setTimeout(r, 2000))
  const tree = descendants(session.pid)
  memories.push(tree.reduce((sum, pid) => sum + pssKb(pid), 0) / 1024)
  if (i === 0) {
    rtt = await session.executeAsync(
      `const done = arguments[0];
       (async () => {
         const times = [];
         for (let i = 0; i < 1000; i++) {
           const t = performance.now();
           await window.__shell.invoke('bench_noop').catch(() => {});
           times.push(performance.now() - t);
         }
         times.sort((a, b) => a - b);
         done({ mean: times.reduce((a, b) => a + b) / times.length, p50: times[500], p99: times[990] });
       })()`)
    const names = new Map(processes().map((p) => [p.pid, p.comm]))
    rtt.processes = tree.map((pid) => names.get(pid) ?? '?')
  }
  await session.delete()
  await new Promise((r) => setTimeout(r, 500))
}

console.log(`start-up to the page's first script: median ${median(startups).toFixed(0)} ms ` +
  `(${startups.map((x) => x.toFixed(0)).join(', ')}; process start has 10 ms resolution)`)
console.log(`memory, PSS summed over ${rtt.processes.join(' + ')}: median ${median(memories).toFixed(0)} MB ` +
  `(${memories.map((x) => x.toFixed(0)).join(', ')})`)
console.log(`round trip of a trivial command (1000 calls): mean ${rtt.mean.toFixed(3)} ms, ` +
  `p50 ${rtt.p50.toFixed(3)} ms, p99 ${rtt.p99.toFixed(3)} ms`)
