import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { DownloadEvent, Update } from '../lib/shell'

const shell = vi.hoisted(() => ({
  updaterCheck: vi.fn(),
  updaterDownloadAndInstall: vi.fn(),
  restartProcess: vi.fn(),
}))
vi.mock('../lib/shell', async (importOriginal) => ({ ...(await importOriginal<object>()), ...shell }))
const toasts = vi.hoisted(() => ({ toastOk: vi.fn(), toastErr: vi.fn() }))
vi.mock('../lib/toast', async (importOriginal) => ({ ...(await importOriginal<object>()), ...toasts }))

const { useUpdaterStore, CHECK_PERIOD_MS, DISMISSED_KEY } = await import('./updater')
const UpdateDialog = (await import('../components/UpdateDialog.vue')).default

const release = (version: string, body = '修复若干问题'): Update => ({
  id: 7, version, body, date: '2026-12-16', currentVersion: '0.3.0', rawJson: {},
})

// A promise the test settles by hand.
function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej })
  return { promise, resolve, reject }
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  setActivePinia(createPinia())
  for (const fn of [...Object.values(shell), ...Object.values(toasts)]) fn.mockReset()
  shell.restartProcess.mockReturnValue(new Promise(() => {})) // a restart never comes back
})
afterEach(() => vi.useRealTimers())

describe('updater checks', () => {
  it('a found version opens the dialog unless it was postponed; a newer one opens it again', async () => {
    const updater = useUpdaterStore()
    shell.updaterCheck.mockResolvedValue(release('0.4.0'))
    await updater.checkForUpdates()
    expect([updater.available, updater.version, updater.notes, updater.dialogVisible]).toEqual([true, '0.4.0', '修复若干问题', true])

    updater.dismiss()
    expect(localStorage.getItem(DISMISSED_KEY)).toBe('0.4.0')
    expect(updater.dialogVisible).toBe(false)
    await updater.checkForUpdates({ silent: true })
    expect([updater.available, updater.dialogVisible]).toEqual([true, false])
    // On demand it opens whatever was postponed.
    await updater.checkForUpdates({ silent: false })
    expect(updater.dialogVisible).toBe(true)

    updater.dismiss()
    shell.updaterCheck.mockResolvedValue(release('0.5.0', ''))
    await updater.checkForUpdates()
    expect([updater.version, updater.notes, updater.dialogVisible]).toEqual(['0.5.0', '', true])
    expect(toasts.toastOk).not.toHaveBeenCalled()
    expect(toasts.toastErr).not.toHaveBeenCalled()
  })

  it('nothing newer: only the on-demand check says so; failures only on demand, keeping what was known', async () => {
    const updater = useUpdaterStore()
    shell.updaterCheck.mockResolvedValue(null)
    await updater.checkForUpdates()
    expect(toasts.toastOk).not.toHaveBeenCalled()
    await updater.checkForUpdates({ silent: false })
    expect(toasts.toastOk).toHaveBeenCalledWith('当前已是最新版本')

    shell.updaterCheck.mockResolvedValue(release('0.4.0'))
    await updater.checkForUpdates()
    shell.updaterCheck.mockRejectedValue('无法连接更新服务器，请检查网络后重试: Timeout was reached')
    await updater.checkForUpdates()
    expect(toasts.toastErr).not.toHaveBeenCalled()
    await updater.checkForUpdates({ silent: false })
    expect(toasts.toastErr).toHaveBeenCalledWith('检查更新失败：无法连接更新服务器，请检查网络后重试: Timeout was reached')
    expect([updater.available, updater.version, updater.checking]).toEqual([true, '0.4.0', false])
  })

  it('a check while one runs or while an update installs does nothing', async () => {
    const updater = useUpdaterStore()
    const slow = deferred<Update | null>()
    shell.updaterCheck.mockReturnValueOnce(slow.promise)
    const first = updater.checkForUpdates()
    expect(updater.checking).toBe(true)
    await updater.checkForUpdates({ silent: false })
    expect(shell.updaterCheck).toHaveBeenCalledTimes(1)
    slow.resolve(release('0.4.0'))
    await first
    expect(updater.checking).toBe(false)

    shell.updaterDownloadAndInstall.mockReturnValue(new Promise(() => {}))
    void updater.downloadAndInstall()
    void updater.downloadAndInstall()
    await updater.checkForUpdates({ silent: false })
    expect(shell.updaterCheck).toHaveBeenCalledTimes(1)
    expect(shell.updaterDownloadAndInstall).toHaveBeenCalledTimes(1)
    expect(toasts.toastOk).not.toHaveBeenCalled()
  })

  it('checks at once, then every 30 minutes; a second start replaces the timer', async () => {
    const updater = useUpdaterStore()
    shell.updaterCheck.mockResolvedValue(null)
    updater.startPeriodicCheck()
    await flushPromises()
    expect(shell.updaterCheck).toHaveBeenCalledTimes(1)
    updater.startPeriodicCheck()
    await flushPromises()
    expect(shell.updaterCheck).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(CHECK_PERIOD_MS - 1)
    expect(shell.updaterCheck).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(shell.updaterCheck).toHaveBeenCalledTimes(3) // one timer, not two
    await vi.advanceTimersByTimeAsync(CHECK_PERIOD_MS)
    expect(shell.updaterCheck).toHaveBeenCalledTimes(4)
  })

  it('postponing with no version stores nothing', () => {
    const updater = useUpdaterStore()
    updater.dialogVisible = true
    updater.dismiss()
    expect(updater.dialogVisible).toBe(false)
    expect(localStorage.getItem(DISMISSED_KEY)).toBeNull()
  })
})

describe('updater install', () => {
  // Runs an install whose download reports `events`, recording progress after each.
  async function install(events: DownloadEvent[]) {
    const updater = useUpdaterStore()
    shell.updaterCheck.mockResolvedValue(release('0.4.0'))
    await updater.checkForUpdates()
    const seen: number[] = []
    shell.updaterDownloadAndInstall.mockImplementation(async (update: Update, onEvent: (e: DownloadEvent) => void) => {
      expect(update.id).toBe(7)
      for (const e of events) {
        onEvent(e)
        seen.push(updater.progress)
      }
    })
    void updater.downloadAndInstall()
    await flushPromises()
    return { updater, seen }
  }

  it.each([
    ['a known size', [{ event: 'Started', data: { contentLength: 100 } }, ...[25, 25, 50].map((n) => ({ event: 'Progress', data: { chunkLength: n } })), { event: 'Finished', data: {} }], [0, 25, 50, 100, 100]],
    ['no size', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished', data: {} }], [0, -1, -1, 100]],
    ['more than announced', [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Progress', data: { chunkLength: 7 } }, { event: 'Progress', data: { chunkLength: 7 } }], [0, 70, 100]],
  ] as [string, DownloadEvent[], number[]][])('progress with %s', async (_, events, expected) => {
    const { updater, seen } = await install(events)
    expect(seen).toEqual(expected)
    expect(updater.downloading).toBe(true) // until the restart ends the page
    expect(shell.restartProcess).toHaveBeenCalledTimes(1)
  })

  it('a failed install or restart is told and the buttons come back; no update, no install', async () => {
    const updater = useUpdaterStore()
    await updater.downloadAndInstall()
    expect(shell.updaterDownloadAndInstall).not.toHaveBeenCalled()

    shell.updaterCheck.mockResolvedValue(release('0.4.0'))
    await updater.checkForUpdates()
    shell.updaterDownloadAndInstall.mockRejectedValue('更新包签名无效，已丢弃: 签名与更新包内容不符')
    await updater.downloadAndInstall()
    expect(toasts.toastErr).toHaveBeenLastCalledWith('更新失败：更新包签名无效，已丢弃: 签名与更新包内容不符')
    expect([updater.downloading, updater.dialogVisible]).toEqual([false, true])
    expect(shell.restartProcess).not.toHaveBeenCalled()

    shell.updaterDownloadAndInstall.mockResolvedValue(undefined)
    shell.restartProcess.mockRejectedValue('重启失败，请手动重新打开程序: No such file or directory (os error 2)')
    await updater.downloadAndInstall()
    expect(toasts.toastErr).toHaveBeenLastCalledWith('更新失败：重启失败，请手动重新打开程序: No such file or directory (os error 2)')
    expect(updater.downloading).toBe(false)
  })
})

describe('UpdateDialog', () => {
  it('shows version, notes as text, progress, and only "稍后再说" closes it', async () => {
    const updater = useUpdaterStore()
    shell.updaterCheck.mockResolvedValue(release('0.4.0', '<b>粗体</b>\n第二行'))
    await updater.checkForUpdates()
    const wrapper = mount(UpdateDialog)
    expect(wrapper.find('.update-title').text()).toBe('发现新版本 v0.4.0')
    expect(wrapper.find('.update-notes').element.innerHTML).toBe('&lt;b&gt;粗体&lt;/b&gt;\n第二行')
    expect(wrapper.find('.update-progress').exists()).toBe(false)

    await wrapper.find('.update-layer').trigger('click')
    await wrapper.trigger('keydown', { key: 'Escape' })
    expect(updater.dialogVisible).toBe(true)

    updater.downloading = true
    updater.progress = 42
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.update-progress-text').text()).toBe('正在下载 42%')
    expect(wrapper.find('.update-bar').attributes('style')).toContain('width: 42%')
    expect(wrapper.findAll('button').map((b) => [b.text(), b.attributes('disabled') !== undefined])).toEqual([
      ['稍后再说', true], ['更新中…', true],
    ])
    updater.progress = -1
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.update-progress-text').text()).toBe('正在下载…')
    expect(wrapper.find('.update-bar').classes()).toContain('indeterminate')

    updater.downloading = false
    await wrapper.vm.$nextTick()
    await wrapper.findAll('button')[0].trigger('click')
    expect(updater.dialogVisible).toBe(false)
    expect(wrapper.find('.update-layer').exists()).toBe(false)
    wrapper.unmount()
  })
})
