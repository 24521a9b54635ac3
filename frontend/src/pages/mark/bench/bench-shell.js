// Stand-in shell that measures the mark page's main-thread time for adding
// 300 rows at once and for applying a batch's 1,500 progress events, then
// posts the figures to the serving script.
(function () {
  localStorage.clear()
  localStorage.setItem('token', 'tok')
  localStorage.setItem('jwt-token', 'jwt')
  localStorage.setItem('login_time', String(Date.now()))
  localStorage.setItem('user_info', JSON.stringify({ name: 'bench' }))
  const N = 300
  const EVENTS = 1500
  const records = Array.from({ length: N }, (_, i) => ({
    path: `/bench/批次 ${Math.floor(i / 50)}/file ${i}.${i % 3 ? 'jpg' : 'mkv'}`,
    name: `file ${i}.${i % 3 ? 'jpg' : 'mkv'}`,
    size: 1000 + i * 4096, fileType: i % 3 ? 'JPEG' : 'MKV', durationSec: i % 3 ? null : 12.5 + i,
    subjects: [], digitalSourceType: null, markerIds: i % 10 === 0 ? ['synthetic-performer'] : [],
    category: i % 3 ? 'direct' : 'remux', mediaKind: i % 3 ? 'image' : 'video', error: null,
  }))
  const listeners = {}
  const emit = (ev, p) => (listeners[ev] || []).forEach((h) => h(p))
  const pending = {}
  window.__shell = {
    invoke(cmd, args) {
      if (cmd === 'get_app_info') {
        return Promise.resolve({ keyword: 'k', version: '0', exiftoolOk: true, ffmpegOk: true, exiftoolVersion: '12.57', markers: [] })
      }
      return new Promise((resolve) => { pending[cmd] = { resolve, args } })
    },
    listen(ev, h) {
      ;(listeners[ev] = listeners[ev] || []).push(h)
      return Promise.resolve(() => {})
    },
  }
  // The start of the next task, without the clamping of nested timers.
  const channel = new MessageChannel()
  const queue = []
  channel.port1.onmessage = () => queue.shift()()
  const nextTask = () => new Promise((r) => { queue.push(r); channel.port2.postMessage(0) })
  const waitFor = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 20)) }
  const layout = () => document.body.offsetHeight

  async function run() {
    await waitFor(() => document.querySelector('.mark-page') && listeners['mark-progress'])
    await new Promise((r) => setTimeout(r, 300))
    const out = {}

    emit('shell://drop', { paths: ['/bench'] })
    await waitFor(() => pending.expand_and_probe)
    await nextTask()
    let t0 = performance.now()
    pending.expand_and_probe.resolve(records)
    await Promise.resolve()
    await Promise.resolve()
    let t1 = performance.now()
    layout()
    let t2 = performance.now()
    await nextTask()
    out.add300 = { vueMs: t1 - t0, styleLayoutMs: t2 - t1, untilNextTaskMs: performance.now() - t0 }
    out.rows = document.querySelectorAll('.mk-row').length

    document.querySelector('.mk-start').click()
    await waitFor(() => pending.mark_videos)
    const paths = pending.mark_videos.args.paths
    const stages = ['remuxing', 'writing', 'verifying', 'verifying', 'done']
    const events = []
    for (let i = 0; events.length < EVENTS; i++) {
      const file = Math.floor(i / (2 * stages.length)) * 2 + (i % 2)
      const stage = stages[Math.floor(i / 2) % stages.length]
      events.push({ path: paths[file % paths.length] ?? '/none', index: file, total: paths.length, stage })
    }
    await nextTask()
    const sum = { vueMs: 0, styleLayoutMs: 0, untilNextTaskMs: 0, slowestTaskMs: 0 }
    const start = performance.now()
    for (const e of events) {
      t0 = performance.now()
      emit('mark-progress', e)
      await Promise.resolve()
      t1 = performance.now()
      layout()
      t2 = performance.now()
      await nextTask()
      const d = performance.now() - t0
      sum.vueMs += t1 - t0
      sum.styleLayoutMs += t2 - t1
      sum.untilNextTaskMs += d
      if (d > sum.slowestTaskMs) sum.slowestTaskMs = d
    }
    out.events1500 = sum
    out.eventsWallMs = performance.now() - start
    out.sentPaths = paths.length
    out.counter = document.querySelector('.mk-counter')?.textContent
    out.doneBadges = [...document.querySelectorAll('.mk-row .badge-ok')].length
    await fetch('/__result', { method: 'POST', body: JSON.stringify(out) })
  }
  run()
})()
