import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, type Router } from 'vue-router'
import { appInfo } from '../test/appInfo'
import { warmLazyModules } from '../test/warmLazyModules'

const getAppInfo = vi.fn()
const updaterCheck = vi.fn()
vi.mock('../lib/shell', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  getAppInfo: () => getAppInfo(),
  updaterCheck: () => updaterCheck(),
}))

const App = (await import('../App.vue')).default
const { createAppRouter } = await import('../router')
const { useAuthStore, SESSION_LIFETIME_MS } = await import('../stores/auth')
const { useAppStore } = await import('../stores/app')

warmLazyModules()

const INFO = appInfo()

let wrapper: VueWrapper
let router: Router

async function open(path: string, user: Record<string, unknown> | null = { name: '王五' }) {
  const pinia = createPinia()
  setActivePinia(pinia)
  const auth = useAuthStore()
  auth.initializeAuth()
  auth.setToken('tok', 'jwt')
  auth.setUser(user, '')
  router = createAppRouter(createMemoryHistory())
  await router.push(path)
  wrapper = mount(App, { global: { plugins: [pinia, router] } })
  await flushPromises()
}

async function go(path: string) {
  await router.push(path)
  await flushPromises()
}

const title = () => wrapper.find('.page-title').text()
const banner = () => (wrapper.find('.env-banner').exists() ? wrapper.find('.env-banner').text() : null)

beforeEach(() => {
  localStorage.clear()
  getAppInfo.mockReset()
  getAppInfo.mockResolvedValue(INFO)
  updaterCheck.mockReset()
  updaterCheck.mockResolvedValue(null)
})
afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
})

describe('AppShell top bar', () => {
  it.each([
    ['/', '工具主页', false],
    ['/tools/mark', '批量打标', true],
    ['/tools/inspect', '标签检测', true],
    ['/tools/transcode', '视频转码', false],
  ])('%s reads %s, tutorial button %s', async (path, text, tutorial) => {
    await open(path)
    expect(title()).toBe(text)
    expect(wrapper.find('.tutorial-btn').exists()).toBe(tutorial)
    expect(wrapper.find('.nav-link.active').text()).toContain(path === '/' ? '工具主页' : text)
    expect(wrapper.findAll('.nav-link.active')).toHaveLength(1)
  })

  it('shows the user, the version and the keyword once info is loaded', async () => {
    let answer!: (v: unknown) => void
    getAppInfo.mockImplementation(() => new Promise((r) => (answer = r)))
    await open('/')
    expect(wrapper.find('.user-name').text()).toBe('王五')
    expect(wrapper.find('.version').text()).toBe('')
    expect(wrapper.find('.keyword').exists()).toBe(false)
    answer(INFO)
    await flushPromises()
    expect(wrapper.find('.version').text()).toBe('v0.3.0')
    expect(wrapper.find('.keyword').text()).toBe('contains-synthetic-performer')
  })

  it('falls back to 已登录 without a display field or keywords', async () => {
    await open('/', { id: 3 })
    expect(wrapper.find('.user-name').text()).toBe('已登录')
  })
})

describe('AppShell banner', () => {
  it('shows the load failure first, then the missing ExifTool text', async () => {
    getAppInfo.mockRejectedValueOnce('后端未就绪').mockResolvedValueOnce({ ...INFO, exiftoolOk: false })
    await open('/')
    expect(banner()).toBe('后端未就绪')
    await useAppStore().loadInfo()
    await flushPromises()
    expect(banner()).toBe('未找到 exiftool 组件，打标与检测功能不可用，请重新安装应用')
  })

  it('shows nothing when all is well', async () => {
    await open('/')
    expect(banner()).toBeNull()
  })
})

describe('AppShell session', () => {
  it('sign-out clears the session and goes to /login without redirect', async () => {
    await open('/tools/mark')
    await wrapper.findAll('button').find((b) => b.text() === '退出登录')!.trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/login'))
    expect(localStorage.getItem('token')).toBeNull()
  })

  it('an expired session leads to /login within a minute, without navigating', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] })
    await open('/tools/inspect')
    vi.advanceTimersByTime(SESSION_LIFETIME_MS - 1)
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/tools/inspect')
    vi.advanceTimersByTime(60_000)
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/login'))
  })

  it('keeps each visited page alive', async () => {
    await open('/')
    const home = wrapper.find('.home').element
    await go('/tools/mark')
    expect(wrapper.find('.home').exists()).toBe(false)
    await go('/')
    expect(wrapper.find('.home').element).toBe(home)
  })
})

describe('Home', () => {
  it('lists the tools in order, then the placeholder, and opens a tool on click', async () => {
    await open('/')
    const names = wrapper.findAll('.tool-card .tool-name').map((n) => n.text())
    expect(names).toEqual(['批量打标', '标签检测', '视频转码', '更多工具'])
    await wrapper.findAll('.tool-card')[3].trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/')
    await wrapper.findAll('.tool-card')[2].trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/tools/transcode')
  })
})

describe('AppShell update entry', () => {
  it('checks silently on mount, then on demand with its checking state, and offers a found version', async () => {
    await open('/')
    expect(updaterCheck).toHaveBeenCalledTimes(1)
    const entry = () => wrapper.find('.update-entry')
    expect(entry().text()).toBe('检查更新')

    let answer!: (value: unknown) => void
    updaterCheck.mockReturnValueOnce(new Promise((r) => { answer = r }))
    await entry().trigger('click')
    expect(entry().text()).toBe('检查中…')
    expect(entry().attributes('disabled')).toBeDefined()
    answer({ id: 1, version: '0.4.0', body: '', date: '', currentVersion: '0.3.0', rawJson: {} })
    await flushPromises()
    expect(entry().text()).toBe('🆕 新版本 v0.4.0')
    expect(wrapper.find('.update-title').text()).toBe('发现新版本 v0.4.0')

    await wrapper.find('.update-actions .btn-ghost').trigger('click')
    expect(wrapper.find('.update-layer').exists()).toBe(false)
    await entry().trigger('click')
    expect(wrapper.find('.update-layer').exists()).toBe(true)
  })
})

describe('AppShell dialogs', () => {
  const focused = () => document.activeElement as HTMLElement | null
  const key = (k: string) => {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })
    ;(document.activeElement ?? document.body).dispatchEvent(event)
  }

  it('the update dialog over the tutorial keeps the keyboard; each hands the focus back on closing', async () => {
    await open('/tools/mark')
    wrapper.unmount()
    wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()

    const button = wrapper.find<HTMLElement>('.tutorial-btn').element
    button.focus()
    await wrapper.find('.tutorial-btn').trigger('click')
    await flushPromises()
    expect(focused()?.closest('.tut-dialog')).not.toBeNull()
    expect(wrapper.find('.sidebar').attributes('inert')).toBeDefined()
    expect(wrapper.find('.main').attributes('inert')).toBeDefined()
    const inTutorial = focused()

    const { useUpdaterStore } = await import('../stores/updater')
    const updater = useUpdaterStore()
    updater.version = '0.4.0'
    updater.dialogVisible = true
    await flushPromises()
    expect(focused()?.textContent).toBe('稍后再说')
    expect(wrapper.find('.tut-overlay').attributes('inert')).toBeDefined()
    // The player behind reads no key: Escape neither closes it nor the update dialog.
    key('Escape')
    await flushPromises()
    expect(wrapper.find('.tut-dialog').exists()).toBe(true)
    expect(wrapper.find('.update-dialog').exists()).toBe(true)

    await wrapper.find('.update-actions .btn-ghost').trigger('click')
    await flushPromises()
    expect(focused()).toBe(inTutorial)
    expect(wrapper.find('.tut-overlay').attributes('inert')).toBeUndefined()
    key('Escape')
    await flushPromises()
    expect(focused()).toBe(button)
    expect(wrapper.find('.sidebar').attributes('inert')).toBeUndefined()
  })
})
