import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'
import type { AppInfo, Marker } from '../../lib/shell'
import { useAppStore } from '../../stores/app'
import MarkTool from './MarkTool.vue'
import { shell as fake, frame, settle } from '../../test/pageShell'
import { probeRecord, KEYWORD_MARKER } from './fixtures'
import { appInfo } from '../../test/appInfo'
import { listens } from '../../test/watchedListens'

vi.mock('../../lib/paths', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/paths')>()
  const { shell } = await import('../../test/pageShell')
  return { ...real, pathKey: (path: string) => shell.keyRule(path) }
})
vi.mock('../../lib/shell', async (importOriginal) =>
  (await import('../../test/watchedListens')).watchListens(await importOriginal()))

const MARKER: Marker = {
  id: KEYWORD_MARKER,
  field: 'subject',
  value: 'contains-synthetic-performer',
  label: '合成人物披露（Amazon 要求）',
  description: '说明',
  defaultOn: true,
}

const INFO = appInfo([MARKER])

let pinia: Pinia
let wrapper: VueWrapper | null = null

function mountPage(info: AppInfo | null = INFO): VueWrapper {
  useAppStore(pinia).info = info
  wrapper = mount(MarkTool, { global: { plugins: [pinia] } })
  return wrapper
}

const button = (w: VueWrapper, text: string) => {
  const b = w.findAll('button').find((x) => x.text().includes(text))
  if (!b) throw new Error(`no button "${text}"`)
  return b
}

const rowTexts = (w: VueWrapper) => w.findAll('.tool-row').map((r) => r.find('.tool-file').text())
const badges = (w: VueWrapper) => w.findAll('.tool-row .tool-status .badge').map((b) => b.text())

/** Drops paths and answers the probe with the given records. */
async function addFiles(paths: string[], records: unknown[]) {
  fake.emit('shell://drop', { paths })
  await nextTick()
  fake.last('expand_and_probe').resolve(records)
  await settle()
  await nextTick()
}

beforeEach(() => {
  fake.reset()
  listens.reset()
  localStorage.clear()
  document.body.className = ''
  pinia = createPinia()
  setActivePinia(pinia)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('before the app info arrives', () => {
  it('disables adding, marking and unmarking and shows the built-in marker', async () => {
    const w = mountPage(null)
    await settle()
    for (const text of ['选择文件', '选择文件夹', '开始打标', '取消标记']) {
      expect(button(w, text).attributes('disabled')).toBeDefined()
    }
    expect(w.find('.mk-marker-one').text()).toBe('合成人物披露（Amazon 要求）')
    expect(w.find('.mk-marker-bar input').exists()).toBe(false)
    fake.emit('shell://drop', { paths: ['/m/a.jpg'] })
    await nextTick()
    expect(fake.count('expand_and_probe')).toBe(0)
    expect(w.text()).not.toContain('未找到 ffmpeg')
  })
})

describe('adding files', () => {
  it('probes dropped paths, builds rows in order and shows the probing state meanwhile', async () => {
    const w = mountPage()
    await settle()
    fake.emit('shell://drop', { paths: ['/m', '', 5] })
    await nextTick()
    expect(fake.last('expand_and_probe').args).toEqual({ paths: ['/m'] })
    expect(w.find('.tool-hint').text()).toBe('正在探测文件信息…')
    expect(button(w, '探测中…').attributes('disabled')).toBeDefined()
    expect(w.find('.tool-drop').classes()).toContain('is-working')
    fake.last('expand_and_probe').resolve([
      probeRecord('/m/b.png', { fileType: 'PNG' }),
      { name: 'no path' },
      probeRecord('/m/a.jpg', { error: '读取失败：坏文件' }),
      probeRecord('/m/c.mkv', { category: 'remux', mediaKind: 'video', fileType: 'MKV', durationSec: 61 }),
    ])
    await settle()
    expect(rowTexts(w)).toEqual(['b.png', 'a.jpg', 'c.mkv'])
    expect(badges(w)).toEqual(['待处理', '探测失败', '待处理'])
    const broken = w.findAll('.tool-row')[1]
    expect(broken.classes()).toContain('is-failed')
    expect(broken.find('input').attributes('disabled')).toBeDefined()
    expect(broken.text()).toContain('读取失败：坏文件')
    expect(w.findAll('.tool-row')[2].text()).toContain('1:01')
    expect(w.find('.tool-hint').text()).toBe('共 3 个 · 可打标 2 · 已含所选标记 0 · 不可处理 1')
    expect(w.find('.tool-drop').classes()).toContain('is-compact')
  })

  it('drops a second form of one file under the path key and says when nothing is new', async () => {
    fake.keyRule = (p) => p.split('\\').join('/').toLowerCase()
    const w = mountPage()
    await settle()
    await addFiles(['C:\\M\\A.JPG', 'c:/m/a.jpg'], [probeRecord('C:\\M\\A.JPG'), probeRecord('c:/m/a.jpg')])
    expect(rowTexts(w)).toHaveLength(1)
    await addFiles(['c:/m/a.jpg'], [probeRecord('c:/m/a.jpg')])
    expect(rowTexts(w)).toHaveLength(1)
    expect(w.find('.tool-hint').text()).toBe('没有新增文件（已在列表中，或未找到支持的媒体文件）')
  })

  it('keeps one row for two spellings of one file under this build\'s own key', async () => {
    const real = await vi.importActual<typeof import('../../lib/paths')>('../../lib/paths')
    fake.keyRule = real.pathKey
    const w = mountPage()
    await settle()
    await addFiles(['/m//a.jpg'], [probeRecord('/m//a.jpg')])
    await addFiles(['/m/./a.jpg'], [probeRecord('/m/./a.jpg')])
    await addFiles(['/m/a.jpg'], [probeRecord('/m/a.jpg')])
    expect(rowTexts(w)).toEqual(['a.jpg'])
    expect(w.find('.tool-hint').text()).toBe('没有新增文件（已在列表中，或未找到支持的媒体文件）')
    await addFiles(['/M/a.jpg'], [probeRecord('/M/a.jpg')])
    expect(rowTexts(w)).toEqual(['a.jpg', 'a.jpg'])
  })

  it('keeps the rows when probing is rejected', async () => {
    const w = mountPage()
    await settle()
    await addFiles(['/m/a.jpg'], [probeRecord('/m/a.jpg')])
    fake.emit('shell://drop', { paths: ['/locked'] })
    await nextTick()
    fake.last('expand_and_probe').reject('无法读取文件夹：/locked: Permission denied (os error 13)')
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('读取文件失败：无法读取文件夹：/locked: Permission denied (os error 13)')
    expect(w.find('.tool-hint').text()).toBe('共 1 个 · 可打标 1 · 已含所选标记 0 · 不可处理 0')
    expect(rowTexts(w)).toEqual(['a.jpg'])
    await w.find('.tool-close').trigger('click')
    expect(w.find('.tool-error').exists()).toBe(false)
  })

  it('asks the dialog for media files and for one folder, and shows its failure', async () => {
    const w = mountPage()
    await settle()
    await button(w, '选择文件').trigger('click')
    const files = fake.last('dialog:open')
    expect(files.args).toEqual({
      multiple: true,
      filters: [{
        name: '图片 / 视频',
        extensions: ['mp4', 'm4v', 'mov', '3gp', '3g2', 'avi', 'mkv', 'webm', 'flv', 'ts', 'm2ts', 'mts',
          'jpg', 'jpeg', 'png', 'webp', 'gif', 'tif', 'tiff', 'heic', 'avif'],
      }],
    })
    files.resolve(['/m/a.jpg', '/m/b.png'])
    await settle()
    expect(fake.last('expand_and_probe').args).toEqual({ paths: ['/m/a.jpg', '/m/b.png'] })
    fake.last('expand_and_probe').resolve([])
    await settle()

    await button(w, '选择文件夹').trigger('click')
    expect(fake.last('dialog:open').args).toEqual({ directory: true, multiple: false })
    fake.last('dialog:open').resolve(null)
    await settle()
    expect(fake.count('expand_and_probe')).toBe(1)

    await button(w, '选择文件夹').trigger('click')
    fake.last('dialog:open').reject('对话框不可用')
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('选择文件夹失败：对话框不可用')
  })
})

async function pageWithFiles(info: AppInfo = INFO) {
  const w = mountPage(info)
  await settle()
  await addFiles(['/m'], [
    probeRecord('/m/a.jpg'),
    probeRecord('/m/done.jpg', { markerIds: [KEYWORD_MARKER] }),
    probeRecord('/m/b.png', { fileType: 'PNG' }),
    probeRecord('/m/v.mkv', { category: 'remux', mediaKind: 'video' }),
  ])
  return w
}

describe('marking', () => {
  it('sends the selected markable rows with the options, shows stages and applies the answer', async () => {
    const w = await pageWithFiles()
    await w.findAll('.tool-row')[2].find('input').setValue(false)
    expect(button(w, '开始打标').text()).toBe('🏷️ 开始打标（2）')
    await button(w, '开始打标').trigger('click')
    expect(fake.last('mark_videos').args).toEqual({
      paths: ['/m/a.jpg', '/m/v.mkv'],
      options: { remuxUnsupported: true, overwriteSource: false, renameOverwrite: false, markerIds: [KEYWORD_MARKER] },
    })
    await nextTick()
    expect(w.find('.tool-counter').text()).toBe('0 / 2')
    expect(button(w, '处理中…').attributes('disabled')).toBeDefined()
    expect(w.findAll('.tool-row .tool-actions button').map((b) => b.text())).toEqual([])

    fake.emit('mark-progress', { path: '/m/v.mkv', index: 1, total: 2, stage: 'remuxing' })
    fake.emit('mark-progress', { path: '/m/a.jpg', index: 0, total: 2, stage: 'done' })
    await frame()
    expect(badges(w)).toEqual(['完成', '已含所选标记', '待处理', '转换中'])
    expect(w.find('.tool-counter').text()).toBe('1 / 2')

    fake.last('mark_videos').resolve([
      { path: '/m/a.jpg', status: 'success', outputPath: '/m/a_marked.jpg', subjects: ['k'], markerIds: [KEYWORD_MARKER], remuxed: false, note: null, error: null },
    ])
    await settle()
    expect(badges(w)).toEqual(['完成', '已含所选标记', '待处理', '失败'])
    const [first, , , last] = w.findAll('.tool-row')
    expect(first.text()).toContain('✓ a_marked.jpg')
    expect(first.classes()).toContain('is-done')
    expect(last.text()).toContain('后端未返回该文件的处理结果')
    expect(w.find('.tool-summary').text()).toBe('共 2成功 1已含标记 0失败 1')
    expect(w.find('.tool-counter').exists()).toBe(false)

    await button(w, '打开所在文件夹').trigger('click')
    expect(fake.last('reveal_in_folder').args).toEqual({ path: '/m/a_marked.jpg' })
    fake.last('reveal_in_folder').reject('无法打开文件管理器')
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('打开所在文件夹失败：无法打开文件管理器')
  })

  it('applies events still waiting for their frame before the answer, which has the last word', async () => {
    const w = await pageWithFiles()
    await button(w, '开始打标').trigger('click')
    fake.emit('mark-progress', { path: '/m/a.jpg', index: 0, total: 3, stage: 'writing' })
    fake.emit('mark-progress', { path: '/m/b.png', index: 1, total: 3, stage: 'failed' })
    fake.last('mark_videos').resolve([
      { path: '/m/a.jpg', status: 'success', outputPath: '/m/a_marked.jpg', markerIds: [KEYWORD_MARKER] },
      { path: '/m/b.png', status: 'success', outputPath: '/m/b_marked.png', markerIds: [KEYWORD_MARKER] },
    ])
    await settle()
    await frame()
    expect(badges(w)).toEqual(['完成', '已含所选标记', '完成', '失败'])
    expect(w.findAll('.tool-row')[3].text()).toContain('后端未返回该文件的处理结果')
  })

  it('shows the counter at the total when the last stage and the answer arrive together', async () => {
    const w = mountPage()
    await settle()
    await addFiles(['/m/a.jpg'], [probeRecord('/m/a.jpg')])
    const seen: string[] = []
    new MutationObserver(() => {
      const text = w.find('.tool-counter').exists() ? w.find('.tool-counter').text() : null
      if (text && seen[seen.length - 1] !== text) seen.push(text)
    }).observe(w.element, { subtree: true, childList: true, characterData: true })
    await button(w, '开始打标').trigger('click')
    await settle()
    fake.emit('mark-progress', { path: '/m/a.jpg', index: 0, total: 1, stage: 'done' })
    fake.last('mark_videos').resolve([{ path: '/m/a.jpg', status: 'success', outputPath: '/m/a_marked.jpg' }])
    await settle()
    expect(seen).toEqual(['0 / 1', '1 / 1'])
    expect(w.find('.tool-counter').exists()).toBe(false)
  })

  it('fails every sent row and keeps the list when the call is rejected', async () => {
    const w = await pageWithFiles()
    await button(w, '开始打标').trigger('click')
    fake.last('mark_videos').reject('未找到 exiftool，请重新安装应用')
    await settle()
    expect(badges(w)).toEqual(['失败', '已含所选标记', '失败', '失败'])
    expect(w.findAll('.tool-row')[0].text()).toContain('未找到 exiftool，请重新安装应用')
    expect(w.find('.tool-error-text').text()).toBe('打标失败：未找到 exiftool，请重新安装应用')
    expect(w.find('.tool-summary').exists()).toBe(false)
  })

  it('sends the rename option only together with overwriting, and remembers both', async () => {
    localStorage.setItem('mark_overwrite_rename', '1')
    const w = await pageWithFiles()
    expect(w.text()).not.toContain('并重命名为 原名_marked')
    await button(w, '开始打标').trigger('click')
    expect(fake.last('mark_videos').args.options).toMatchObject({ overwriteSource: false, renameOverwrite: false })
    fake.last('mark_videos').resolve([])
    await settle()

    await w.findAll('.mk-pill input')[1].setValue(true)
    expect(localStorage.getItem('mark_overwrite_source')).toBe('1')
    expect(w.text()).toContain('并重命名为 原名_marked')
    expect(w.find('.tool-action-text').text()).toContain('⚠ 覆盖并重命名：写入成功后删除原文件，输出 原名_marked.扩展名')
    await w.findAll('.mk-pill input')[2].setValue(false)
    expect(localStorage.getItem('mark_overwrite_rename')).toBe('0')
    expect(w.find('.tool-action-text').text()).toContain('⚠ 覆盖源文件：处理成功后直接替换原文件')
  })
})

describe('unmarking', () => {
  it('sends a marked row\'s copy and restores its path and name', async () => {
    const w = await pageWithFiles()
    await button(w, '开始打标').trigger('click')
    fake.last('mark_videos').resolve([
      { path: '/m/a.jpg', status: 'success', outputPath: '/m/a_marked.jpg', subjects: [], markerIds: [KEYWORD_MARKER], remuxed: false, note: null, error: null },
    ])
    await settle()
    await w.findAll('.tool-row')[0].findAll('button').find((b) => b.text() === '↩ 取消标记')!.trigger('click')
    expect(fake.last('unmark_videos').args).toEqual({ paths: ['/m/a_marked.jpg'] })
    // The event names the copy, which is no row's path: only the counter moves.
    fake.emit('mark-progress', { path: '/m/a_marked.jpg', index: 0, total: 1, stage: 'not_marked' })
    await frame()
    expect(badges(w)[0]).toBe('处理中')
    expect(w.find('.tool-counter').text()).toBe('1 / 1')
    fake.last('unmark_videos').resolve([
      { path: '/m/a_marked.jpg', status: 'success', outputPath: '/m/a.jpg', removedMarkerIds: [KEYWORD_MARKER], note: null, error: null },
    ])
    await settle()
    expect(rowTexts(w)[0]).toBe('a.jpg')
    expect(badges(w)[0]).toBe('待处理')
    expect(w.find('.tool-hint').text()).toBe('取消标记完成：成功 1 · 未含标记 0 · 失败 0')
    expect(w.find('.tool-summary').exists()).toBe(false)
  })

  it('unmarks the selected unmarkable rows from the action bar and shows a rejection', async () => {
    const w = await pageWithFiles()
    await w.findAll('.tool-row')[1].find('input').setValue(true)
    expect(button(w, '↩ 取消标记（1）').attributes('disabled')).toBeUndefined()
    await button(w, '↩ 取消标记（1）').trigger('click')
    expect(fake.last('unmark_videos').args).toEqual({ paths: ['/m/done.jpg'] })
    fake.last('unmark_videos').reject('未找到 exiftool，请重新安装应用')
    await settle()
    expect(badges(w)[1]).toBe('失败')
    expect(w.find('.tool-error-text').text()).toBe('取消标记失败：未找到 exiftool，请重新安装应用')
  })
})

describe('a batch and its events', () => {
  it('unmarks a marked row and its copy listed as a row of its own as one file', async () => {
    const w = mountPage()
    await settle()
    await addFiles(['/m'], [probeRecord('/m/a.jpg'), probeRecord('/m/b.jpg')])
    await button(w, '开始打标').trigger('click')
    fake.last('mark_videos').resolve(['a', 'b'].map((n) => (
      { path: `/m/${n}.jpg`, status: 'success', outputPath: `/m/${n}_marked.jpg`, markerIds: [KEYWORD_MARKER] })))
    await settle()
    // The folder again: the marked copies join the list.
    await addFiles(['/m'], ['a', 'b', 'a_marked', 'b_marked'].map((n) => probeRecord(`/m/${n}.jpg`, n.endsWith('marked') ? { markerIds: [KEYWORD_MARKER] } : {})))
    expect(rowTexts(w)).toEqual(['a.jpg', 'b.jpg', 'a_marked.jpg', 'b_marked.jpg'])
    await button(w, '全选').trigger('click')
    await button(w, '↩ 取消标记（4）').trigger('click')
    expect(fake.last('unmark_videos').args).toEqual({ paths: ['/m/a_marked.jpg', '/m/b_marked.jpg'] })
    expect(w.find('.tool-counter').text()).toBe('0 / 2')
    for (const [i, n] of ['a', 'b'].entries()) fake.emit('mark-progress', { path: `/m/${n}_marked.jpg`, index: i, total: 2, stage: 'done' })
    await frame()
    expect(w.find('.tool-counter').text()).toBe('2 / 2')
    fake.last('unmark_videos').resolve(['a', 'b'].map((n) => (
      { path: `/m/${n}_marked.jpg`, status: 'success', outputPath: null, removedMarkerIds: [KEYWORD_MARKER], note: '原名已被占用，保留当前文件名', error: null })))
    await settle()
    expect(w.find('.tool-hint').text()).toBe('取消标记完成：成功 2 · 未含标记 0 · 失败 0')
    expect(badges(w)).toEqual(['待处理', '待处理', '待处理', '待处理'])
    // A stage that arrives after the answer belongs to a batch that is over.
    fake.emit('mark-progress', { path: '/m/a_marked.jpg', index: 0, total: 2, stage: 'done' })
    await frame()
    expect(badges(w)).toEqual(['待处理', '待处理', '待处理', '待处理'])
  })

  it('takes no events of a batch it did not start, and counts only the paths its own batch sent', async () => {
    const w = mountPage()
    await settle()
    await addFiles(['/m'], [probeRecord('/m/a.jpg'), probeRecord('/m/b.jpg'), probeRecord('/m/c.jpg')])
    // Another page's batch (the page was signed out and in again while it ran).
    fake.emit('mark-progress', { path: '/m/a.jpg', index: 0, total: 40, stage: 'writing' })
    fake.emit('mark-progress', { path: '/m/b.jpg', index: 1, total: 40, stage: 'done' })
    await frame()
    expect(badges(w)).toEqual(['待处理', '待处理', '待处理'])
    expect(w.find('.tool-counter').exists()).toBe(false)

    await w.findAll('.tool-row')[1].find('input').setValue(false)
    await w.findAll('.tool-row')[2].find('input').setValue(false)
    await button(w, '开始打标').trigger('click')
    fake.emit('mark-progress', { path: '/m/b.jpg', index: 1, total: 40, stage: 'done' })
    fake.emit('mark-progress', { path: '/m/a.jpg', index: 0, total: 1, stage: 'writing' })
    await frame()
    expect(badges(w)).toEqual(['写入中', '待处理', '待处理'])
    expect(w.find('.tool-counter').text()).toBe('0 / 1')
    fake.emit('mark-progress', { path: '/m/c.jpg', index: 2, total: 40, stage: 'writing' })
    await frame()
    expect(w.find('.tool-counter').text()).toBe('0 / 1')
  })
})

describe('remux option', () => {
  it('is off and disabled without FFmpeg, and remux rows cannot be ticked', async () => {
    const w = await pageWithFiles({ ...INFO, ffmpegOk: false })
    const pill = w.findAll('.mk-pill input')[0]
    expect((pill.element as HTMLInputElement).checked).toBe(false)
    expect(pill.attributes('disabled')).toBeDefined()
    const remuxRow = w.findAll('.tool-row')[3]
    expect(remuxRow.text()).toContain('需转MP4')
    expect(remuxRow.text()).toContain('ffmpeg 不可用，该文件无法处理')
    expect(remuxRow.find('input').attributes('disabled')).toBeDefined()
    expect(w.text()).toContain('⚠️ 未找到 ffmpeg，MKV / WebM 无损转 MP4 不可用')
  })

  it('selects every pending remux row when turned on and deselects them when turned off', async () => {
    const w = await pageWithFiles()
    const remuxRow = () => w.findAll('.tool-row')[3]
    await remuxRow().find('input').setValue(false)
    await w.findAll('.mk-pill input')[0].setValue(false)
    expect(remuxRow().text()).toContain('未开启「无损转为 MP4」，该文件暂不可处理')
    await w.findAll('.mk-pill input')[0].setValue(true)
    expect((remuxRow().find('input').element as HTMLInputElement).checked).toBe(true)
    await w.findAll('.mk-pill input')[0].setValue(false)
    expect((remuxRow().find('input').element as HTMLInputElement).checked).toBe(false)
    expect(button(w, '开始打标').text()).toBe('🏷️ 开始打标（2）')
  })
})

describe('markers', () => {
  const several: AppInfo = {
    ...INFO,
    markers: [MARKER, { ...MARKER, id: 'ai-source', field: 'digitalSourceType', label: '来源类型', defaultOn: false, value: 'http://x/trainedAlgorithmicMedia' }],
  }

  it('shows one checkbox per marker, warns without a selection and stores each change', async () => {
    localStorage.setItem('mark_selected_markers', '["ghost"]')
    const w = mountPage(several)
    await settle()
    const boxes = w.findAll('.mk-marker-bar input')
    expect(boxes.map((b) => (b.element as HTMLInputElement).checked)).toEqual([true, false])
    await boxes[1].trigger('change')
    expect(localStorage.getItem('mark_selected_markers')).toBe(`["${KEYWORD_MARKER}","ai-source"]`)
    await boxes[0].trigger('change')
    await boxes[1].trigger('change')
    expect(w.text()).toContain('请至少选择一种标记')
    expect(localStorage.getItem('mark_selected_markers')).toBe('[]')
    await button(w, '标记说明 ▼').trigger('click')
    expect(w.find('.mk-help').text()).toContain('XMP DigitalSourceType = …/trainedAlgorithmicMedia')
    expect(button(w, '收起说明 ▲').exists()).toBe(true)
  })

  it('takes the one marker of the catalogue whatever was stored', async () => {
    localStorage.setItem('mark_selected_markers', 'not json')
    mountPage()
    await settle()
    expect(localStorage.getItem('mark_selected_markers')).toBe(`["${KEYWORD_MARKER}"]`)
  })
})

describe('listeners', () => {
  const EVENTS = ['shell://drag-enter', 'shell://drag-leave', 'shell://drop', 'mark-progress']

  it('removes all four and the drag class when the page is destroyed', async () => {
    const w = mountPage()
    await settle()
    expect(fake.emit('mark-progress', { path: '/m/a.jpg', index: 0, total: 1, stage: 'done' })).toBe(true)
    expect(fake.emit('shell://drag-leave', null)).toBe(true)
    expect(fake.emit('shell://drop', { paths: ['/m/a.jpg'] })).toBe(true)
    await nextTick()
    expect(fake.count('expand_and_probe')).toBe(1)
    fake.last('expand_and_probe').resolve([])
    await settle()
    expect(fake.emit('shell://drag-enter', { paths: ['/m/a.jpg'] })).toBe(true)
    expect(document.body.classList.contains('is-dragging')).toBe(true)
    w.unmount()
    wrapper = null
    expect(EVENTS.map((e) => fake.emit(e, null))).toEqual([false, false, false, false])
    expect(document.body.classList.contains('is-dragging')).toBe(false)
  })

  it('undoes a registration that completes after the page was destroyed', async () => {
    // The script registers at once, and the page learns of it only after this synchronous unmount.
    const w = mountPage()
    w.unmount()
    wrapper = null
    await settle()
    expect(EVENTS.map((e) => fake.emit(e, null))).toEqual([false, false, false, false])
    expect(listens.undone.sort()).toEqual([...EVENTS].sort())
  })

  it('shows a failed registration under the event\'s name', async () => {
    listens.refused.set('shell://drop', 'listen refused')
    const w = mountPage()
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('事件监听失败（shell://drop）：listen refused')
  })

  it('draws the drag overlay only while adding is possible', async () => {
    const w = mountPage()
    await settle()
    fake.emit('shell://drag-enter', { paths: [] })
    expect(document.body.classList.contains('is-dragging')).toBe(true)
    fake.emit('shell://drag-leave', null)
    expect(document.body.classList.contains('is-dragging')).toBe(false)
    fake.emit('shell://drop', { paths: ['/m/a.jpg'] })
    await nextTick()
    fake.emit('shell://drag-enter', { paths: [] })
    expect(document.body.classList.contains('is-dragging')).toBe(false)
    expect(w.find('.tool-hint').text()).toBe('正在探测文件信息…')
  })
})

describe('kept alive while hidden', () => {
  const Other = defineComponent({ name: 'Other', render: () => h('div', 'other') })

  it('ignores drops but applies progress and the answer of a running batch', async () => {
    useAppStore(pinia).info = INFO
    const showMark = ref(true)
    const Host = defineComponent({
      setup: () => () => h(KeepAlive, null, [showMark.value ? h(MarkTool) : h(Other)]),
    })
    const host = mount(Host, { global: { plugins: [pinia] } })
    await settle()
    fake.emit('shell://drop', { paths: ['/m'] })
    await nextTick()
    fake.last('expand_and_probe').resolve([probeRecord('/m/a.jpg'), probeRecord('/m/b.jpg')])
    await settle()
    await host.findAll('button').find((b) => b.text().includes('开始打标'))!.trigger('click')

    fake.emit('shell://drag-enter', { paths: [] })
    showMark.value = false
    await nextTick()
    expect(document.body.classList.contains('is-dragging')).toBe(false)
    fake.emit('shell://drag-enter', { paths: [] })
    expect(document.body.classList.contains('is-dragging')).toBe(false)
    fake.emit('mark-progress', { path: '/m/a.jpg', index: 0, total: 2, stage: 'done' })
    fake.last('mark_videos').resolve([
      { path: '/m/a.jpg', status: 'success', outputPath: '/m/a_marked.jpg', markerIds: [KEYWORD_MARKER] },
      { path: '/m/b.jpg', status: 'already_marked', markerIds: [KEYWORD_MARKER] },
    ])
    await settle()
    // Idle now, but still hidden: a drop belongs to the page in front.
    fake.emit('shell://drop', { paths: ['/other'] })
    await settle()
    expect(fake.count('expand_and_probe')).toBe(1)

    showMark.value = true
    await nextTick()
    expect(host.findAll('.tool-row .tool-status .badge').map((b) => b.text())).toEqual(['完成', '已含所选标记'])
    expect(host.find('.tool-summary').text()).toBe('共 2成功 1已含标记 1失败 0')
    host.unmount()
  })
})
