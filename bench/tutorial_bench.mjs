// Tutorial benchmark on the real program (software rendering, as the shell sets its web view):
// how long a step's scene takes to build, and the frame interval while each mark step plays.
// Run: tests/e2e/run build bench/tutorial_bench.mjs [rounds]
// Targets: a scene builds in under 16 ms; the busiest mark step's frame interval p95 <= 33 ms.
import { readFileSync } from 'node:fs'
import { descendants, setLocalStorage, signInItems, startApp, waitFor } from '../tests/e2e/app.mjs'

const rounds = Number(process.argv[2] ?? 3)
const pause = (ms) => new Promise((r) => setTimeout(r, ms))
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.floor(q * s.length))]
}
const ms = (x) => `${x.toFixed(1)} ms`

// CPU time (ms) of the program and its web view processes: what a frame costs the machine,
// apart from what other work on a busy machine adds to the intervals.
function treeCpuMs(root) {
  const procs = []
  for (const pid of descendants(root)) {
    try {
      const text = readFileSync(`/proc/${pid}/stat`, 'utf8')
      const f = text.slice(text.lastIndexOf(')') + 2).split(' ')
      procs.push(Number(f[11]) + Number(f[12]))
    } catch { /* gone */ }
  }
  return procs.reduce((sum, t) => sum + t, 0) * 10
}

const session = await startApp()
if (session.pid === undefined) throw new Error('the program could not be told apart from other copies')
const js = (body, args) => session.execute(body, args)
await setLocalStorage(session, signInItems())

// A step's build: from the moment the old picture has slid out (the player then shows the next
// step's picture, built ahead out of sight, or builds it there and then if it isn't yet) to the
// end of that work, seen by a mutation observer, whose callback runs once the task's synchronous
// work is done; the style and layout that showing it needs are forced there and counted too.
await js(`
  window.__builds = []
  const animate = Element.prototype.animate
  Element.prototype.animate = function (keyframes, options) {
    const animation = animate.call(this, keyframes, options)
    if (this.classList.contains('tut-scene') && keyframes[1]?.opacity === 0) {
      animation.finished.then(() => { window.__swapStart = performance.now() }, () => {})
    }
    return animation
  }
  const shown = (n) => n.classList?.contains('tut-picture-shown')
  new MutationObserver((records) => {
    if (window.__swapStart === undefined) return
    if (records.some((r) => shown(r.target) || [...r.addedNodes].some(shown))) {
      void document.body.offsetHeight
      window.__builds.push(performance.now() - window.__swapStart)
      window.__swapStart = undefined
    }
  }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] })`)

async function openTutorial(route) {
  await js('location.hash = arguments[0]', [`#${route}`])
  await waitFor(() => js('return !!document.querySelector(".tutorial-btn")'), { what: route })
  await js('document.querySelector(".tutorial-btn").click()')
  await waitFor(() => js('return !!document.querySelector(".tut-dot")'), { what: 'the tutorial' })
  await js('document.querySelector(".tut-play").click()')  // paused: steps change only when told
}
const closeTutorial = async () => {
  await js('document.querySelector(".tut-close").click()')
  await waitFor(async () => !(await js('return !!document.querySelector(".tut-dialog")')), { what: 'closing' })
}
const goTo = (i) => js('document.querySelectorAll(".tut-dot")[arguments[0]].click()', [i])

async function builds(route, count) {
  await openTutorial(route)
  const order = [...Array(count).keys()].slice(1).concat(0)  // the first step is shown already
  const byStep = Array.from({ length: count }, () => [])
  for (let r = 0; r < rounds; r++) {
    for (const i of order) {
      const before = await js('return window.__builds.length')
      await goTo(i)
      await waitFor(async () => (await js('return window.__builds.length')) > before, { what: `step ${i + 1} built` })
      byStep[i].push(await js('return window.__builds.at(-1)'))
      await pause(250)
    }
  }
  await closeTutorial()
  return byStep
}

const markSteps = ['添加文件', '自动探测', '选择文件与转换选项', '开始打标', '输出方式与还原']
const durations = [5000, 6000, 6000, 6500, 5500]
const buildTimes = { mark: await builds('/tools/mark', 5), inspect: await builds('/tools/inspect', 3) }

// Frame intervals while each mark step plays from its start, taken from animation frames.
await openTutorial('/tools/mark')
const frames = []
for (let i = 0; i < markSteps.length; i++) {
  const intervals = []
  let cpu = 0
  for (let r = 0; r < rounds; r++) {
    await goTo(i === 0 ? 1 : 0)
    await pause(500)
    await goTo(i)
    await pause(500)
    await js(`window.__frames = []; window.__recording = true; let last
      const loop = (t) => { if (last !== undefined) window.__frames.push(t - last); last = t
        if (window.__recording) requestAnimationFrame(loop) }
      requestAnimationFrame(loop)
      document.querySelector('.tut-play').click()`)
    const cpuBefore = treeCpuMs(session.pid)
    await pause(durations[i] - 300)
    cpu += treeCpuMs(session.pid) - cpuBefore
    intervals.push(...await js(`window.__recording = false; document.querySelector('.tut-play').click()
      return window.__frames`))
  }
  frames.push({ intervals, cpu })
}
await closeTutorial()
await session.delete()

const load = (await import('node:fs')).readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
console.log(`tutorial benchmark, ${rounds} rounds, load average ${load}`)
console.log('scene build (slid-out picture to the next one shown, styled and laid out):')
let worstBuild = 0
for (const [name, byStep] of Object.entries(buildTimes)) {
  byStep.forEach((times, i) => {
    worstBuild = Math.max(worstBuild, ...times)
    console.log(`  ${name} step ${i + 1}: median ${ms(quantile(times, 0.5))}, max ${ms(Math.max(...times))}`)
  })
}
console.log('frame interval while a mark step plays:')
let busiest = { p95: 0 }
frames.forEach(({ intervals, cpu }, i) => {
  const row = { step: i + 1, p50: quantile(intervals, 0.5), p95: quantile(intervals, 0.95), max: Math.max(...intervals), n: intervals.length }
  if (row.p95 > busiest.p95) busiest = row
  console.log(`  step ${row.step} (${markSteps[i]}): p50 ${ms(row.p50)}, p95 ${ms(row.p95)}, max ${ms(row.max)}, ` +
    `${row.n} frames, CPU of the program's processes ${ms(cpu / row.n)} per frame`)
})
console.log(`worst build ${ms(worstBuild)} (target < 16 ms): ${worstBuild < 16 ? 'met' : 'NOT met'}`)
console.log(`busiest step ${busiest.step}: p95 ${ms(busiest.p95)} (target <= 33 ms): ${busiest.p95 <= 33 ? 'met' : 'NOT met'}`)
