// Window benchmark on the real program: start-up to the page's first script, memory of the
// program with its web view processes (PSS summed), and the round trip of a trivial command.
// Run: tests/e2e/run build bench/window_bench.mjs [launches]
import { readFileSync, readdirSync } from 'node:fs'
import { Session, waitFor } from '../tests/e2e/webdriver.mjs'

const driver = process.env.NIMBREL_E2E_DRIVER
const app = process.env.NIMBREL_E2E_APP
const launches = Number(process.argv[2] ?? 5)
const ticks = 100  // USER_HZ on Linux
// Boot time on the wall clock. /proc/stat's btime is cut to whole seconds, which put up to a
// second too much on every start-up; /proc/uptime is good to 10 ms, like the process start.
const bootEpochMs = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ')
  return { ppid: Number(fields[1]), start: Number(fields[19]), comm: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')) }
}

function processes() {
  const out = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try { out.push({ pid: Number(name), ...stat(name) }) } catch { /* gone */ }
  }
  return out
}

function descendants(root, all) {
  const out = [root]
  for (let i = 0; i < out.length; i++) for (const p of all) if (p.ppid === out[i]) out.push(p.pid)
  return out
}

function pssKb(pid) {
  try { return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) } catch { return 0 }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const startups = [], memories = []
let rtt
for (let i = 0; i < launches; i++) {
  const before = new Set(processes().filter((p) => p.comm === 'nimbrel').map((p) => p.pid))
  const session = await Session.start(driver, { binary: app, args: ['--automation'] })
  await waitFor(() => session.execute('return document.readyState === "complete" && !!window.__shell'))
  const proc = processes().find((p) => p.comm === 'nimbrel' && !before.has(p.pid))
  const startEpoch = bootEpochMs + (proc.start * 1000) / ticks
  // The page's start-up script issues its first command at once: that request's start time.
  const firstScript = await session.execute(
    `const ipc = performance.getEntriesByType('resource').find((e) => e.name.includes('/__ipc/'));
     const nav = performance.getEntriesByType('navigation')[0];
     return performance.timeOrigin + (ipc ? ipc.startTime : nav.domContentLoadedEventStart)`)
  startups.push(firstScript - startEpoch)
  await new Promise((r) => setTimeout(r, 2000))
  const tree = descendants(proc.pid, processes())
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
    rtt.processes = tree.map((pid) => stat(pid).comm)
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
