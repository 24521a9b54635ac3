import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'
import type { AppInfo } from '../../lib/shell'
import { useAppStore } from '../../stores/app'
import { appInfo } from '../../test/appInfo'
import { frame, settle, shell } from '../../test/pageShell'
import media from '../../../../tests/fixtures/media_extensions.json'
import TranscodeTool from './TranscodeTool.vue'

const MiB = 1024 * 1024
const INFO = appInfo()

const probe = (path: string, over: Record<string, unknown> = {}) => ({
  path, name: path.slice(path.lastIndexOf('/') + 1), size: 100 * MiB, durationSec: 61, videoCodec: 'h264', audioCodec: 'aac', error: null, ...over,
})

let pinia: Pinia
let wrapper: VueWrapper | null = null

function mountPage(info: AppInfo | null = INFO) {
  useAppStore(pinia).info = info
  wrapper = mount(TranscodeTool, { global: { plugins: [pinia] } })
  return wrapper
}

async function add(w: VueWrapper, records: unknown[]) {
  shell.emit('shell://drop', { paths: ['/v'] })
  await nextTick()
  shell.last('probe_transcode').resolve(records)
  await settle()
  return w
}

const button = (w: VueWrapper, text: string) => {
  const b = w.findAll('button').find((x) => x.text().includes(text))
  if (!b) throw new Error(`no button "${text}"`)
  return b
}
const badges = (w: VueWrapper) => w.findAll('.tool-row .tool-status .badge').map((b) => b.text())
const ticks = (w: VueWrapper) => w.findAll('.tool-row input').map((i) => (i.element as HTMLInputElement).checked)
const hintText = (w: VueWrapper) => w.find('.tool-hint').text()

beforeEach(() => {
  shell.reset()
  localStorage.clear()
  document.body.className = ''
  pinia = createPinia()
  setActivePinia(pinia)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('adding and options', () => {
  it('probes dropped videos into rows; an HEVC row is at the target until the target changes', async () => {
    const w = mountPage()
    await settle()
    expect(w.text()).toContain('还没有添加文件')
    expect(w.find('.tool-action-text').text()).toBe('输出到原目录：原名_h265.mp4 / 原名_h264.mp4')
    shell.emit('shell://drop', { paths: ['/v'] })
    await nextTick()
    expect(hintText(w)).toBe('正在读取视频编码信息…')
    shell.last('probe_transcode').resolve([
      probe('/v/a.mp4'),
      probe('/v/b.mkv', { videoCodec: 'hevc' }),
      { name: 'no path' },
      probe('/v/c.avi', { videoCodec: null, error: '未找到视频流（不是有效的视频文件）' }),
    ])
    await settle()
    expect(badges(w)).toEqual(['待处理', '已是目标编码', '探测失败'])
    expect(ticks(w)).toEqual([true, false, false])
    expect(w.findAll('.tool-row .tc-codec').map((c) => c.text())).toEqual(['H.264', 'H.265', '—'])
    expect(hintText(w)).toBe('共 3 个 · 可转码 1 · 已是目标编码 1 · 不可处理 1')
    expect(w.find('.tool-action-text').text()).toBe('已选 1 / 共 3 个文件 · 目标 H.265 (HEVC)，输出 MP4 副本，原文件不动')
    expect(button(w, '开始转码').text()).toBe('🎞️ 开始转码（1）')

    await button(w, 'H.264 (AVC)').trigger('click')
    expect(localStorage.getItem('transcode_target')).toBe('h264')
    expect(badges(w)).toEqual(['已是目标编码', '待处理', '探测失败'])
    expect(ticks(w)).toEqual([false, true, false])

    await add(w, [probe('/v/a.mp4')])
    expect(hintText(w)).toBe('没有新增文件（已在列表中，或未找到支持的视频文件）')
  })

  it('reads the stored options and falls back to the defaults', async () => {
    localStorage.setItem('transcode_target', 'h264')
    localStorage.setItem('transcode_quality', 'best')
    localStorage.setItem('transcode_speed', 'slow')
    const w = mountPage()
    await settle()
    expect(w.findAll('.tc-segment.is-on').map((s) => s.text())).toEqual(['H.264 (AVC)', '平衡', '精细'])
    await button(w, '高压缩').trigger('click')
    expect(localStorage.getItem('transcode_quality')).toBe('compact')
  })

  it('refuses everything without FFmpeg and shows its banner', async () => {
    const w = mountPage({ ...INFO, ffmpegOk: false })
    await settle()
    expect(w.text()).toContain('⚠️ 未找到 ffmpeg 组件，视频转码功能不可用，请重新安装应用。')
    expect(button(w, '选择文件').attributes('disabled')).toBeDefined()
    expect(w.findAll('.tc-segment').every((s) => s.attributes('disabled') !== undefined)).toBe(true)
    shell.emit('shell://drag-enter', null)
    expect(document.body.classList.contains('is-dragging')).toBe(false)
    shell.emit('shell://drop', { paths: ['/v'] })
    await settle()
    expect(shell.count('probe_transcode')).toBe(0)
  })

  it('shows a rejected probe and a failed dialog in the banner', async () => {
    const w = mountPage()
    await settle()
    shell.emit('shell://drop', { paths: ['/locked'] })
    await nextTick()
    shell.last('probe_transcode').reject('无法读取文件夹')
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('读取文件失败：无法读取文件夹')
    expect(hintText(w)).toBe('尚未添加文件')
    await button(w, '选择文件').trigger('click')
    expect(shell.last('dialog:open').args).toEqual({
      multiple: true,
      // The native walk's video list (the table its test reads too).
      filters: [{ name: '视频', extensions: media.video }],
    })
    shell.last('dialog:open').reject('对话框不可用')
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('选择文件失败：对话框不可用')
  })
})

describe('a batch', () => {
  async function started() {
    const w = await add(mountPage(), [probe('/v/a.mp4'), probe('/v/b.mp4'), probe('/v/c.mp4'), probe('/v/d.mp4', { videoCodec: 'hevc' })])
    await button(w, '开始转码').trigger('click')
    return w
  }

  it('sends the ticked rows with the options, shows percent bars and applies the answer', async () => {
    const w = await started()
    expect(shell.last('transcode_videos').args).toEqual({
      paths: ['/v/a.mp4', '/v/b.mp4', '/v/c.mp4'],
      options: { targetCodec: 'h265', quality: 'balanced', speed: 'medium' },
    })
    expect(w.find('.tool-counter').text()).toBe('0 / 3')
    expect(button(w, '转码中…').attributes('disabled')).toBeDefined()
    shell.emit('transcode-progress', { path: '/v/a.mp4', index: 0, total: 3, stage: 'encoding', percent: 42.7 })
    shell.emit('transcode-progress', { path: '/v/b.mp4', index: 1, total: 3, stage: 'encoding', percent: null })
    await frame()
    expect(badges(w).slice(0, 2)).toEqual(['转码中 42%', '转码中…'])
    expect((w.findAll('.tc-bar-fill')[0].element as HTMLElement).style.width).toBe('42.7%')
    expect(w.findAll('.tc-bar')).toHaveLength(1)
    shell.emit('transcode-progress', { path: '/v/a.mp4', index: 0, total: 3, stage: 'done', percent: 100 })
    await frame()
    expect(badges(w)[0]).toBe('完成')
    expect(w.find('.tool-counter').text()).toBe('1 / 3')

    shell.last('transcode_videos').resolve([
      { path: '/v/a.mp4', status: 'success', outputPath: '/v/a_h265.mp4', outputSize: 60 * MiB, sourceCodec: 'h264', note: null, error: null },
      { path: '/v/b.mp4', status: 'cancelled', outputPath: null, outputSize: null, sourceCodec: 'h264', note: null, error: null },
      { path: '/v/c.mp4', status: 'skipped', outputPath: null, outputSize: null, sourceCodec: 'hevc', note: null, error: null },
    ])
    await settle()
    expect(badges(w)).toEqual(['完成', '待处理', '已是目标编码', '已是目标编码'])
    expect(w.findAll('.tool-row')[0].text()).toContain('✓ a_h265.mp4100.0 MB → 60.0 MB（-40%）')
    expect(w.findAll('.tool-row')[2].find('.tc-codec').text()).toBe('H.265')
    expect(ticks(w)).toEqual([false, true, false, false])
    expect(w.find('.tool-summary').text()).toBe('共 3成功 1已是目标编码 1已取消 1失败 0')
    expect(w.find('.tool-counter').exists()).toBe(false)

    await button(w, '打开所在文件夹').trigger('click')
    expect(shell.last('reveal_in_folder').args).toEqual({ path: '/v/a_h265.mp4' })
    shell.last('reveal_in_folder').reject('无法打开文件管理器')
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('打开所在文件夹失败：无法打开文件管理器')
  })

  it('requests one cancel, and brings the button back when it is refused', async () => {
    const w = await started()
    await button(w, '⏹ 取消转码').trigger('click')
    expect(button(w, '正在取消…').attributes('disabled')).toBeDefined()
    await button(w, '正在取消…').trigger('click')
    expect(shell.count('cancel_transcode')).toBe(1)
    shell.last('cancel_transcode').reject('没有正在运行的转码任务')
    await settle()
    expect(w.find('.tool-error-text').text()).toBe('取消失败：没有正在运行的转码任务')
    expect(button(w, '⏹ 取消转码').attributes('disabled')).toBeUndefined()
  })

  it('fails every sent row on a rejection and shows no summary', async () => {
    const w = await started()
    shell.last('transcode_videos').reject('已有转码任务正在进行，请稍候')
    await settle()
    expect(badges(w)).toEqual(['失败', '失败', '失败', '已是目标编码'])
    expect(w.find('.tool-error-text').text()).toBe('转码失败：已有转码任务正在进行，请稍候')
    expect(w.find('.tool-summary').exists()).toBe(false)
  })

  it('takes no event once its answer is in, nor any event while no batch of its own runs', async () => {
    const w = await add(mountPage(), [probe('/v/a.mp4'), probe('/v/b.mp4')])
    shell.emit('transcode-progress', { path: '/v/a.mp4', index: 0, total: 9, stage: 'encoding', percent: 50 })
    await frame()
    expect(badges(w)).toEqual(['待处理', '待处理'])
    await button(w, '开始转码').trigger('click')
    shell.last('transcode_videos').resolve([{ path: '/v/a.mp4', status: 'success', outputPath: '/v/a_h265.mp4' }, { path: '/v/b.mp4', status: 'success' }])
    await settle()
    shell.emit('transcode-progress', { path: '/v/a.mp4', index: 0, total: 2, stage: 'encoding', percent: 10 })
    await frame()
    expect(badges(w)).toEqual(['完成', '完成'])
  })
})

describe('kept alive while hidden', () => {
  it('ignores drops, still completes a running batch, and undoes its listeners on destroy', async () => {
    useAppStore(pinia).info = INFO
    const show = ref(true)
    const Other = defineComponent({ name: 'Other', render: () => h('div', 'other') })
    const host = mount(defineComponent({ setup: () => () => h(KeepAlive, null, [show.value ? h(TranscodeTool) : h(Other)]) }), { global: { plugins: [pinia] } })
    await settle()
    shell.emit('shell://drop', { paths: ['/v'] })
    await nextTick()
    shell.last('probe_transcode').resolve([probe('/v/a.mp4')])
    await settle()
    await host.findAll('button').find((b) => b.text().includes('开始转码'))!.trigger('click')
    show.value = false
    await nextTick()
    shell.emit('shell://drop', { paths: ['/w'] })
    shell.emit('transcode-progress', { path: '/v/a.mp4', index: 0, total: 1, stage: 'done' })
    shell.last('transcode_videos').resolve([{ path: '/v/a.mp4', status: 'success', outputPath: '/v/a_h265.mp4' }])
    await settle()
    expect(shell.count('probe_transcode')).toBe(1)
    show.value = true
    await nextTick()
    expect(host.findAll('.tool-row .tool-status .badge').map((b) => b.text())).toEqual(['完成'])
    host.unmount()
    expect(['shell://drag-enter', 'shell://drag-leave', 'shell://drop', 'transcode-progress'].map((e) => shell.emit(e, null))).toEqual([false, false, false, false])
  })
})
