// The page's states for screenshots in a plain browser, on the real page script with the stand-in
// shell as its native side (src/test/standInShell.js). The query string picks a state:
//   ?signed-in  a stored session      ?light  the light theme
//   ?no-exiftool  ?no-ffmpeg  ?info-fails   what get_app_info answers
//   ?files  drop the page's sample files   ?run  then start a batch
//   ?hold   the batch never answers (its running state)   ?reject  refuse the page's first call
//   ?help   open the mark page's marker help   ?overwrite  the mark page's overwrite option
//   ?open   open the first inspect card's tag list and filter it
import runPageScript from '/__page_script.js'
import { StandInShell } from '/__stand_in.js'

const q = new URLSearchParams(location.search)
localStorage.clear()
if (q.has('light')) localStorage.setItem('app_theme', 'light')
localStorage.setItem('login_keywords', 'zhang_san@qorin.example')
if (q.has('signed-in')) {
  localStorage.setItem('token', 'tok')
  localStorage.setItem('jwt-token', 'jwt')
  localStorage.setItem('login_time', String(Date.now()))
  localStorage.setItem('user_info', JSON.stringify({ name: '张三' }))
}
if (q.has('overwrite')) localStorage.setItem('mark_overwrite_source', '1')

const shell = new StandInShell().install(runPageScript)
const later = (ms, fn) => setTimeout(fn, ms)
const hold = () => new Promise(() => {})
const refuse = (text) => () => Promise.reject(text)

shell.respond('get_app_info', () => q.has('info-fails') ? Promise.reject('应用后端未响应') : {
  keyword: 'contains-synthetic-performer',
  version: '0.3.0',
  exiftoolOk: !q.has('no-exiftool'),
  ffmpegOk: !q.has('no-ffmpeg'),
  exiftoolVersion: '13.64',
  markers: [],
})

const dir = '/home/zhang/素材/批次 07'
const route = location.hash.replace(/^#/, '')
const scenes = { '/tools/mark': markScene, '/tools/inspect': inspectScene, '/tools/transcode': transcodeScene }
scenes[route]?.()

function drive(selector) {
  if (q.has('files')) later(400, () => shell.emit('shell://drop', { paths: [dir] }))
  if (q.has('run')) later(800, () => document.querySelector(selector)?.click())
}

function markScene() {
  const kw = ['contains-synthetic-performer']
  const rec = (name, o) => ({
    path: `${dir}/${name}`, name, size: 1843200, fileType: 'JPEG', durationSec: null, subjects: [],
    digitalSourceType: null, markerIds: [], category: 'direct', mediaKind: 'image', error: null, ...o,
  })
  const records = [
    rec('portrait_01.jpg', { size: 2457600 }),
    rec('banner.png', { fileType: 'PNG', size: 734003 }),
    rec('hero shot 主图.webp', { fileType: 'EXTENDED WEBP', size: 412000, subjects: kw, markerIds: ['synthetic-performer'] }),
    rec('promo.mp4', { fileType: 'MP4', mediaKind: 'video', durationSec: 37.4, size: 58720256 }),
    rec('clip-2.mkv', { fileType: 'MKV', mediaKind: 'video', durationSec: 125.2, size: 104857600, category: 'remux' }),
    rec('already.jpg', { subjects: kw, markerIds: ['synthetic-performer'] }),
    rec('scan.bmp', { fileType: 'BMP', category: 'unsupported', size: 3000000 }),
    rec('broken.jpg', { fileType: null, error: '读取失败：File format error' }),
  ]
  const marked = (p) => p.replace(/(\.[^./]+)$/, '_marked$1')
  shell.respond('expand_and_probe', q.has('reject') ? refuse('无法读取文件夹：/home/zhang/素材: Permission denied (os error 13)') : () => records)
  shell.respond('mark_videos', ({ paths }) => {
    const stages = ['writing', 'remuxing', 'verifying']
    later(100, () => {
      paths.slice(0, 2).forEach((p, i) => shell.emit('mark-progress', { path: p, index: i, total: paths.length, stage: 'done' }))
      paths.slice(2, 5).forEach((p, i) => shell.emit('mark-progress', { path: p, index: i + 2, total: paths.length, stage: stages[i] }))
    })
    if (q.has('hold')) return hold()
    return new Promise((resolve) => later(300, () => resolve(paths.map((p) => {
      if (p.endsWith('.mkv')) return { path: p, status: 'success', outputPath: marked(p).replace(/\.mkv$/, '.mp4'), subjects: kw, markerIds: ['synthetic-performer'], remuxed: true, note: null, error: null }
      if (p.endsWith('.png')) return { path: p, status: 'failed', outputPath: null, subjects: [], markerIds: [], remuxed: false, note: null, error: '写入失败：Error: Not a valid PNG (looks more like a JPEG)' }
      return { path: p, status: 'success', outputPath: marked(p), subjects: kw, markerIds: ['synthetic-performer'], remuxed: false, note: null, error: null }
    }))))
  })
  if (q.has('help')) later(500, () => document.querySelector('.mk-link')?.click())
  drive('.mk-start')
}

function inspectScene() {
  const kw = 'contains-synthetic-performer'
  const tags = (n) => Array.from({ length: n }, (_, i) => ({ group: ['File', 'EXIF', 'XMP-dc', 'Composite'][i % 4], name: `Tag${i}`, value: `值 ${i}` }))
  const rec = (name, o) => ({
    path: `${dir}/${name}`, name, size: 1843200, fileType: 'JPEG', mediaKind: 'image', keywordGroups: [], hasMarkKeyword: false,
    tagCount: 0, allTags: [], error: null, ...o,
  })
  const subject = { group: 'XMP-dc', name: 'Subject', value: `${kw}, beach` }
  const records = [
    rec('portrait_01_marked.jpg', { keywordGroups: [{ source: 'XMP-dc:Subject', values: [kw, 'beach'] }], hasMarkKeyword: true, tagCount: 41, allTags: [subject, ...tags(40)] }),
    rec('banner.png', { fileType: 'PNG', tagCount: 12, allTags: tags(12), keywordGroups: [{ source: 'IPTC:Keywords', values: ['Contains-Synthetic-Performer'] }] }),
    rec('promo.mp4', { fileType: 'MP4', mediaKind: 'video', tagCount: 58, allTags: tags(58) }),
    rec('broken.jpg', { fileType: null, mediaKind: 'unknown', error: '无法读取（不是有效的媒体文件或文件不可访问）' }),
  ]
  shell.respond('inspect_files', q.has('reject') ? refuse('文件数量超过上限（最多 50 个），请分批处理') : () => records)
  if (q.has('files')) later(400, () => shell.emit('shell://drop', { paths: [dir] }))
  if (q.has('open')) {
    later(800, () => document.querySelector('.ins-toggle')?.click())
    later(1000, () => {
      const input = document.querySelector('.ins-filter')
      if (!input) return
      input.value = 'tag1'
      input.dispatchEvent(new Event('input'))
    })
  }
}

function transcodeScene() {
  const MiB = 1024 * 1024
  const rec = (name, o) => ({ path: `${dir}/${name}`, name, size: 100 * MiB, durationSec: 37.4, videoCodec: 'h264', audioCodec: 'aac', error: null, ...o })
  const records = [
    rec('promo.mp4'),
    rec('clip-2.mkv', { size: 240 * MiB, durationSec: 125.2 }),
    rec('already_h265.mp4', { videoCodec: 'hevc' }),
    rec('old.wmv', { videoCodec: 'wmv2', size: 35 * MiB }),
    rec('cover.m4a', { videoCodec: null, error: '未找到视频流（不是有效的视频文件）', size: 4 * MiB }),
  ]
  shell.respond('probe_transcode', q.has('reject') ? refuse('无法读取文件夹：/home/zhang/素材: Permission denied (os error 13)') : () => records)
  shell.respond('transcode_videos', ({ paths }) => {
    later(100, () => {
      shell.emit('transcode-progress', { path: paths[0], index: 0, total: paths.length, stage: 'done', percent: 100 })
      shell.emit('transcode-progress', { path: paths[1], index: 1, total: paths.length, stage: 'encoding', percent: 42.7 })
    })
    if (q.has('hold')) return hold()
    return new Promise((resolve) => later(300, () => resolve(paths.map((p, i) => i === 0
      ? { path: p, status: 'success', outputPath: p.replace(/\.[^.]+$/, '_h265.mp4'), outputSize: 60 * MiB, sourceCodec: 'h264', note: null, error: null }
      : i === 1 ? { path: p, status: 'cancelled', outputPath: null, outputSize: null, sourceCodec: 'h264', note: null, error: null }
        : { path: p, status: 'failed', outputPath: null, outputSize: null, sourceCodec: 'wmv2', note: null, error: 'ffmpeg 转码失败：Conversion failed! | Error while opening encoder' }))))
  })
  drive('.tc-start')
}
