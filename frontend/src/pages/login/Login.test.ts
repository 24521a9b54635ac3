import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, type Router } from 'vue-router'
import { startLoginServer } from '../../test/loginServer'
import { warmLazyModules } from '../../test/warmLazyModules'

const settings = vi.hoisted(() => ({ base: '' }))
vi.mock('../../lib/settings', () => ({
  get loginApiBase() {
    return settings.base
  },
  corporateEmailDomain: 'qorin.example',
}))

const { createAppRouter } = await import('../../router')
const { useAuthStore } = await import('../../stores/auth')
const Login = (await import('./Login.vue')).default
const { requestCode } = await import('../../lib/loginApi')

warmLazyModules()

let server: Awaited<ReturnType<typeof startLoginServer>>
let router: Router
let wrapper: VueWrapper

let deadBase = ''

beforeAll(async () => {
  server = await startLoginServer()
  const gone = await startLoginServer()
  deadBase = gone.base
  await gone.close()
})
afterAll(() => server.close())

async function open(path = '/login') {
  document.body.innerHTML = '<div id="app"></div><div id="toast-root"></div>'
  const pinia = createPinia()
  setActivePinia(pinia)
  useAuthStore().initializeAuth()
  router = createAppRouter(createMemoryHistory())
  await router.push(path)
  wrapper = mount(Login, { global: { plugins: [pinia, router] }, attachTo: '#app' })
}

// Server answers arrive on real sockets, and a route's page module may still be compiling on a
// busy machine; wait for the page to settle.
async function settle(until: () => boolean) {
  await vi.waitFor(async () => {
    await flushPromises()
    if (!until()) throw new Error('not yet')
  }, { timeout: 10_000 })
}

const codeButton = () => wrapper.find('.code-btn')
const toasts = () => [...document.querySelectorAll('.toast')].map((el) => `${el.className.split(' ')[1]}:${el.textContent}`)
const fieldErrors = () => wrapper.findAll('.field-error').map((e) => e.text())

beforeEach(() => {
  settings.base = server.base
  localStorage.clear()
})
afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
})

describe('Login code request', () => {
  it('checks the account first and sends nothing when it is wrong', async () => {
    await open()
    await codeButton().trigger('click')
    expect(fieldErrors()).toEqual(['请输入手机号 / 企微邮箱'])
    await wrapper.find('input[name=username]').setValue('zhang.san@qorin.example')
    expect(fieldErrors()).toEqual([])
    await codeButton().trigger('click')
    expect(fieldErrors()).toEqual(['请输入正确的手机号或 @qorin.example 邮箱'])
    expect(codeButton().text()).toBe('获取验证码')
  })

  it('counts down 120 seconds, refusing clicks meanwhile, and stops when the page is left', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    await open()
    await wrapper.find('input[name=username]').setValue(' 13812345678 ')
    await codeButton().trigger('click')
    expect(codeButton().text()).toBe('发送中…')
    await settle(() => codeButton().text() !== '发送中…')
    expect(toasts()).toEqual(['toast-ok:验证码已发送到企业微信'])
    expect(codeButton().text()).toBe('120 秒后重新获取')
    expect(server.lastCode('13812345678')).toMatch(/^\d{6}$/)

    vi.advanceTimersByTime(119_000)
    await flushPromises()
    expect(codeButton().text()).toBe('1 秒后重新获取')
    await codeButton().trigger('click')
    expect(toasts()).toContain('toast-err:验证码已发送，请稍后再试')
    expect(codeButton().text()).toBe('1 秒后重新获取')

    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(codeButton().text()).toBe('获取验证码')
    expect(vi.getTimerCount()).toBeGreaterThan(0) // the session clock keeps ticking

    await codeButton().trigger('click')
    await settle(() => codeButton().text() === '120 秒后重新获取')
    const before = vi.getTimerCount()
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(before - 1)
  })

  it.each([
    ['13900000001', 'toast-err:该账号未绑定企业微信'],
    ['13900000002', 'toast-err:验证码发送失败，请重试'],
    ['13900000003', 'toast-err:登录服务内部错误'],
    ['13900000004', 'toast-err:请求失败（502）'],
  ])('a failed request for %s shows %s and starts no cool-down', async (account, shown) => {
    await open()
    await wrapper.find('input[name=username]').setValue(account)
    await codeButton().trigger('click')
    await settle(() => toasts().length > 0)
    expect(toasts()).toEqual([shown])
    expect(codeButton().text()).toBe('获取验证码')
  })
})

describe('Login sign-in', () => {
  async function signIn(account: string, code?: string) {
    await wrapper.find('input[name=username]').setValue(account)
    await wrapper.find('#login-code').setValue(code ?? '123456')
    await wrapper.find('form').trigger('submit')
  }

  it('shows both field errors at once and sends nothing', async () => {
    await open()
    await wrapper.find('#login-code').setValue('12345')
    await wrapper.find('form').trigger('submit')
    expect(fieldErrors()).toEqual(['请输入手机号 / 企微邮箱', '验证码至少 6 位'])
    expect(wrapper.find('.submit-btn').text()).toBe('登录')
  })

  it('signs in and lands on the redirect target', async () => {
    localStorage.setItem('login_keywords', 'old@qorin.example')
    await open('/tools/mark')
    expect(router.currentRoute.value.fullPath).toBe('/login?redirect=/tools/mark')
    expect((wrapper.find('input[name=username]').element as HTMLInputElement).value).toBe('old@qorin.example')

    await wrapper.find('input[name=username]').setValue('13812340000')
    await codeButton().trigger('click')
    await settle(() => toasts().length > 0)
    await signIn('13812340000', server.lastCode('13812340000'))
    expect(wrapper.find('.submit-btn').text()).toBe('登录中…')
    await settle(() => router.currentRoute.value.path !== '/login')
    expect(router.currentRoute.value.path).toBe('/tools/mark')
    const auth = useAuthStore()
    expect(auth.isAuthenticated).toBe(true)
    expect(auth.displayName).toBe('用户0000')
    expect(localStorage.getItem('login_keywords')).toBe('13812340000')
  })

  it.each([
    ['a wrong code', '13812345678', () => '', '验证码错误或已过期'],
    ['an answer without a JWT', '13900000005', async () => {
      await requestCode('13900000005')
      return server.lastCode('13900000005')
    }, '登录失败：未收到有效的认证令牌'],
    ['a non-JSON answer', '13900000002', () => '', '登录失败：未收到有效的认证令牌'],
    ['a status without a message', '13900000004', () => '', '请求失败（502）'],
    ['an unreachable server', '13812345678', () => {
      settings.base = deadBase
      return ''
    }, '网络连接失败，请检查网络设置'],
  ])('%s shows its banner', async (_label, account, arrange, banner) => {
    await open()
    const code = await arrange()
    await signIn(account, code || undefined)
    await settle(() => wrapper.find('.login-error').exists())
    expect(wrapper.find('.login-error').text()).toBe(banner)
    expect(router.currentRoute.value.path).toBe('/login')
    expect(useAuthStore().isAuthenticated).toBe(false)
  })
})
