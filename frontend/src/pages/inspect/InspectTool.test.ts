import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'
import { useAppStore } from '../../stores/app'
import { appInfo } from '../../test/appInfo'
import { shell, settle } from '../../test/pageShell'
import { listens } from '../../test/watchedListens'
import media from '../../../../tests/fixtures/media_extensions.json'
import InspectTool from './InspectTool.vue'

vi.mock('../../lib/shell', async (importOriginal) =>
  (await import('../../test/watchedListens')).watchListens(await importOriginal()))

const KEYWORD = 'contains-synthetic-performer'

const record = (path: string, over: Record<string, unknown> = {}) => ({
  path,
  name: path.slice(path.lastIndexOf('/') + 1),
  size: 2048,
  fileType: 'JPEG',
  mediaKind: 'image',
  keywordGroups: [],
  hasMarkKeyword: false,
  tagCount: 0,
  allTags: [],
  error: null,
  ...over,
})

const marked = (path: string) => record(path, {
  keywordGroups: [{ source: 'XMP-dc:Subject', values: [KEYWORD, 'Contains-Synthetic-Performer', 'beach'] }],
  hasMarkKeyword: true,
  tagCount: 3,
  allTags: [
    { group: 'File', name: 'FileType', value: 'JPEG' },
    { group: 'XMP', name: 'Subject', value: `${KEYWORD}, beach` },
    { group: 'File', name: 'Comment', value: '<img src=x onerror=alert(1)>' },
  ],
})

let pinia: Pinia
let wrapper: VueWrapper | null = null

function mountPage() {
  useAppStore(pinia).info = appInfo()
  wrapper = mount(InspectTool, { global: { plugins: [pinia] }, attachTo: document.body })
  return wrapper
}

async function inspect(paths: string[], answer: unknown) {
  shell.emit('shell://drop', { paths })
  await nextTick()
  shell.last('inspect_files').resolve(answer)
  await settle()
}

const button = (w: VueWrapper, text: string) => w.findAll('button').find((b) => b.text().includes(text))!
const cardNames = (w: VueWrapper) => w.findAll('.ins-card .ins-name').map((n) => n.text())
const states = (w: VueWrapper) => w.findAll('.ins-card .ins-state').map((n) => n.text())

beforeEach(() => {
  shell.reset()
  listens.reset()
  document.body.className = ''
  document.body.innerHTML = '<div id="toast-root"></div>'
  pinia = createPinia()
  setActivePinia(pinia)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('inspecting', () => {
  it('shows a card per record with its badge, keyword chips and the summary', async () => {
    const w = mountPage()
    await settle()
    expect(w.find('.ins-keyword').text()).toBe(`合规关键词 ${KEYWORD}`)
    expect(w.text()).toContain('还没有检测结果')
    shell.emit('shell://drop', { paths: ['/m'] })
    await nextTick()
    expect(shell.last('inspect_files').args).toEqual({ paths: ['/m'] })
    expect(button(w, '检测中…').attributes('disabled')).toBeDefined()
    expect(w.find('.tool-drop').attributes('aria-busy')).toBe('true')
    shell.last('inspect_files').resolve([
      marked('/m/a.jpg'),
      record('/m/b.png', { fileType: 'PNG', tagCount: 4 }),
      record('/m/c.mp4', { mediaKind: 'video', fileType: null }),
      record('/m/fake.jpg', { mediaKind: 'unknown', error: '读取失败：File format error', tagCount: 5 }),
    ])
    await settle()
    expect(cardNames(w)).toEqual(['a.jpg', 'b.png', 'c.mp4', 'fake.jpg'])
    expect(states(w)).toEqual(['✓ 已含合规标签', '未含合规标签', '未含合规标签', '读取失败'])
    expect(w.findAll('.ins-icon').map((i) => i.text())).toEqual(['🖼', '🖼', '🎬', '📄'])
    expect(w.find('.tool-summary').text()).toBe('共 4 个文件已含标签 1未含标签 2读取失败 1')
    const chips = w.findAll('.ins-card')[0].findAll('.ins-chip')
    expect(chips.map((c) => [c.text(), c.classes().includes('is-keyword')])).toEqual([
      [KEYWORD, true], ['Contains-Synthetic-Performer', false], ['beach', false],
    ])
    expect(w.findAll('.ins-card')[1].text()).toContain('未发现任何关键词类标签')
    expect(w.findAll('.ins-card')[2].find('.ins-all').exists()).toBe(false)
    const failed = w.findAll('.ins-card')[3]
    expect(failed.find('.ins-error').text()).toBe('读取失败：File format error')
    expect(failed.find('.ins-keywords').exists()).toBe(false)
    expect(failed.find('.ins-all').exists()).toBe(false)
    expect(w.find('.tool-drop').classes()).toContain('is-compact')
  })

  it('has no summary bar with one card', async () => {
    const w = mountPage()
    await settle()
    await inspect(['/m/a.jpg'], [marked('/m/a.jpg')])
    expect(w.find('.tool-summary').exists()).toBe(false)
  })

  it('opens the full tag list, filters it, and keeps both when the file is inspected again', async () => {
    const w = mountPage()
    await settle()
    await inspect(['/m/a.jpg'], [marked('/m/a.jpg'), record('/m/b.png', { tagCount: 1, allTags: [{ group: 'File', name: 'X', value: 'y' }] })])
    const card = () => w.findAll('.ins-card')[0]
    expect(card().findAll('.ins-tag')).toHaveLength(0)
    const toggle = card().find('.ins-toggle')
    expect(toggle.text()).toBe('▸全部元数据 (3)')
    expect(toggle.attributes('aria-expanded')).toBe('false')
    await toggle.trigger('click')
    expect(card().find('.ins-toggle').attributes('aria-expanded')).toBe('true')
    expect(card().findAll('.ins-group summary').map((s) => s.text())).toEqual(['File2 项', 'XMP1 项'])
    // File text is drawn as text, never as markup.
    expect(card().find('.ins-tag-value img').exists()).toBe(false)
    expect(card().findAll('.ins-tag-value').map((v) => v.text())).toContain('<img src=x onerror=alert(1)>')
    expect(w.findAll('.ins-card')[1].findAll('.ins-tag')).toHaveLength(0)

    await card().find('.ins-filter').setValue('subject')
    expect(card().findAll('.ins-tag-name').map((n) => n.text())).toEqual(['Subject'])
    await card().find('.ins-filter').setValue('nothing here')
    expect(card().find('.ins-nomatch').text()).toBe('没有匹配「nothing here」的标签')

    await inspect(['/m/a.jpg'], [{ ...marked('/m/a.jpg'), tagCount: 4, allTags: [...marked('/m/a.jpg').allTags, { group: 'EXIF', name: 'Nothing Here', value: '1' }] }])
    expect(cardNames(w)).toEqual(['a.jpg', 'b.png'])
    expect((card().find('.ins-filter').element as HTMLInputElement).value).toBe('nothing here')
    expect(card().findAll('.ins-tag-name').map((n) => n.text())).toEqual(['Nothing Here'])
    expect(card().find('.ins-toggle').text()).toBe('▸全部元数据 (4)')
  })

  it('toasts an empty answer and keeps the cards; a rejection shows the banner, cleared by the next inspection', async () => {
    const w = mountPage()
    await settle()
    await inspect(['/m/a.jpg'], [marked('/m/a.jpg')])
    shell.emit('shell://drop', { paths: ['/many'] })
    await nextTick()
    shell.last('inspect_files').reject('文件数量超过上限（最多 50 个），请分批处理')
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('检测失败：文件数量超过上限（最多 50 个），请分批处理')
    await inspect(['/m/none'], 'not a list')
    expect(w.find('.tool-error').exists()).toBe(false)
    expect(document.querySelector('#toast-root')!.textContent).toBe('没有找到可检测的媒体文件')
    expect(cardNames(w)).toEqual(['a.jpg'])
    await button(w, '清空').trigger('click')
    expect(cardNames(w)).toEqual([])
  })

  it('opens the dialogs with the media filter, reads only texts, and shows a dialog failure', async () => {
    const w = mountPage()
    await settle()
    await button(w, '选择文件').trigger('click')
    const files = shell.last('dialog:open')
    expect(files.args).toEqual({
      multiple: true,
      filters: [{
        name: '媒体文件',
        // The native walk's video list, then its image list (the table its test reads too).
        extensions: [...media.video, ...media.image],
      }],
    })
    files.resolve(['/m/a.jpg', { path: '/m/b.jpg' }, ''])
    await settle()
    expect(shell.last('inspect_files').args).toEqual({ paths: ['/m/a.jpg'] })
    // Busy: the dialogs do not open.
    await button(w, '选择文件夹').trigger('click')
    expect(shell.count('dialog:open')).toBe(1)
    shell.last('inspect_files').resolve([])
    await settle()
    await button(w, '选择文件夹').trigger('click')
    expect(shell.last('dialog:open').args).toEqual({ directory: true, multiple: false })
    shell.last('dialog:open').reject('对话框不可用')
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('选择文件夹失败：对话框不可用')
  })
})

describe('listeners and drags', () => {
  const EVENTS = ['shell://drag-enter', 'shell://drag-leave', 'shell://drop']

  it('draws the overlay while idle, ignores a drop while busy, and undoes all on destroy', async () => {
    const w = mountPage()
    await settle()
    shell.emit('shell://drag-enter', null)
    expect(document.body.classList.contains('is-dragging')).toBe(true)
    shell.emit('shell://drop', { paths: '/m/one.jpg' })
    await nextTick()
    expect(document.body.classList.contains('is-dragging')).toBe(false)
    expect(shell.last('inspect_files').args).toEqual({ paths: ['/m/one.jpg'] })
    shell.emit('shell://drag-enter', null)
    expect(document.body.classList.contains('is-dragging')).toBe(false)
    shell.emit('shell://drop', { paths: ['/m/two.jpg'] })
    expect(shell.count('inspect_files')).toBe(1)
    w.unmount()
    wrapper = null
    expect(EVENTS.map((e) => shell.emit(e, null))).toEqual([false, false, false])
    expect(listens.undone).toEqual([...EVENTS].reverse())
  })

  it('shows a failed registration under the event\'s name', async () => {
    listens.refused.set('shell://drag-leave', 'listen refused')
    const w = mountPage()
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('拖拽监听失败（shell://drag-leave）：listen refused')
  })

  it('while hidden ignores drops and still completes a pending inspection', async () => {
    useAppStore(pinia).info = appInfo()
    const show = ref(true)
    const Other = defineComponent({ name: 'Other', render: () => h('div', 'other') })
    const host = mount(defineComponent({ setup: () => () => h(KeepAlive, null, [show.value ? h(InspectTool) : h(Other)]) }), { global: { plugins: [pinia] } })
    await settle()
    shell.emit('shell://drop', { paths: ['/m/a.jpg'] })
    await nextTick()
    show.value = false
    await nextTick()
    shell.last('inspect_files').resolve([marked('/m/a.jpg')])
    shell.emit('shell://drop', { paths: ['/m/b.jpg'] })
    await settle()
    expect(shell.count('inspect_files')).toBe(1)
    show.value = true
    await nextTick()
    expect(host.findAll('.ins-card')).toHaveLength(1)
    host.unmount()
  })
})
