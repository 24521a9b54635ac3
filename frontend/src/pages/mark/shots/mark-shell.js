// Stand-in for the window shell, for screenshots of the mark page only.
// The query picks the moment: ?before, ?during or ?after; ?light for the light theme;
// ?empty adds nothing, ?reject refuses the probe, ?help opens the marker help, ?no-ffmpeg.
(function () {
  const q = new URLSearchParams(location.search)
  localStorage.clear()
  if (q.has('light')) localStorage.setItem('app_theme', 'light')
  localStorage.setItem('token', 'tok')
  localStorage.setItem('jwt-token', 'jwt')
  localStorage.setItem('login_time', String(Date.now()))
  localStorage.setItem('user_info', JSON.stringify({ name: '张三' }))
  if (q.has('overwrite')) localStorage.setItem('mark_overwrite_source', '1')

  const dir = '/home/zhang/素材/批次 07'
  const kw = ['contains-synthetic-performer']
  const rec = (name, o) => Object.assign({
    path: `${dir}/${name}`, name, size: 1843200, fileType: 'JPEG', durationSec: null, subjects: [],
    digitalSourceType: null, markerIds: [], category: 'direct', mediaKind: 'image', error: null,
  }, o)
  const records = [
    rec('portrait_01.jpg', { size: 2457600 }),
    rec('banner.png', { fileType: 'PNG', size: 734003 }),
    rec('hero shot 主图.webp', { fileType: 'WEBP', size: 412000 }),
    rec('promo.mp4', { fileType: 'MP4', mediaKind: 'video', durationSec: 37.4, size: 58720256 }),
    rec('clip-2.mkv', { fileType: 'MKV', mediaKind: 'video', durationSec: 125.2, size: 104857600, category: 'remux' }),
    rec('already.jpg', { subjects: kw, markerIds: ['synthetic-performer'] }),
    rec('scan.bmp', { fileType: 'BMP', category: 'unsupported', size: 3000000 }),
    rec('broken.jpg', { fileType: null, error: '读取失败：File format error' }),
  ]
  const listeners = {}
  const emit = (ev, payload) => (listeners[ev] || []).forEach((h) => h(payload))
  const info = {
    keyword: 'contains-synthetic-performer', version: '0.3.0', exiftoolOk: true, ffmpegOk: !q.has('no-ffmpeg'),
    exiftoolVersion: '13.64', markers: [],
  }
  const moment = q.has('during') ? 'during' : q.has('after') ? 'after' : 'before'
  const marked = (p) => p.replace(/(\.[^.\/]+)$/, '_marked$1')
  window.__shell = {
    invoke(cmd, args) {
      if (cmd === 'get_app_info') return Promise.resolve(info)
      if (cmd === 'expand_and_probe') {
        return q.has('reject') ? Promise.reject('无法读取文件夹：/home/zhang/素材: Permission denied (os error 13)') : Promise.resolve(records)
      }
      if (cmd === 'mark_videos') {
        const paths = args.paths
        const stages = ['writing', 'remuxing', 'verifying']
        setTimeout(() => {
          emit('mark-progress', { path: paths[0], index: 0, total: paths.length, stage: 'done' })
          emit('mark-progress', { path: paths[1], index: 1, total: paths.length, stage: 'done' })
          paths.slice(2, 5).forEach((p, i) => emit('mark-progress', { path: p, index: i + 2, total: paths.length, stage: stages[i] }))
        }, 100)
        if (moment === 'during') return new Promise(() => {})
        return new Promise((resolve) => setTimeout(() => resolve(paths.map((p) => {
          if (p.endsWith('.mkv')) return { path: p, status: 'success', outputPath: marked(p).replace(/\.mkv$/, '.mp4'), subjects: kw, markerIds: ['synthetic-performer'], remuxed: true, note: null, error: null }
          if (p.endsWith('.png')) return { path: p, status: 'failed', outputPath: null, subjects: [], markerIds: [], remuxed: false, note: null, error: '写入失败：Error: Not a valid PNG (looks more like a JPEG)' }
          return { path: p, status: 'success', outputPath: marked(p), subjects: kw, markerIds: ['synthetic-performer'], remuxed: false, note: null, error: null }
        })), 300))
      }
      return Promise.reject('未实现：' + cmd)
    },
    listen(ev, handler) {
      ;(listeners[ev] = listeners[ev] || []).push(handler)
      return Promise.resolve(() => {})
    },
  }
  // Drive the page: drop the files, then start a batch.
  if (!q.has('empty')) setTimeout(() => emit('shell://drop', { paths: [dir] }), 400)
  if (q.has('help')) setTimeout(() => document.querySelector('.mk-link').click(), 500)
  if (moment !== 'before') setTimeout(() => document.querySelector('.mk-start').click(), 800)
})()
