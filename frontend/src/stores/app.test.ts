import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { appInfo } from '../test/appInfo'

const getAppInfo = vi.fn()
vi.mock('../lib/shell', () => ({ getAppInfo: () => getAppInfo() }))

const { useAppStore } = await import('./app')

const INFO = appInfo()

describe('app store loadInfo', () => {
  beforeEach(() => {
    getAppInfo.mockReset()
    setActivePinia(createPinia())
  })

  it('calls once after a success', async () => {
    getAppInfo.mockResolvedValue(INFO)
    const store = useAppStore()
    expect(await store.loadInfo()).toEqual(INFO)
    expect(await store.loadInfo()).toEqual(INFO)
    expect(getAppInfo).toHaveBeenCalledTimes(1)
    expect(store.loadError).toBe('')
  })

  it.each([
    ['a text rejection is kept as it is', 'exiftool 启动失败', 'exiftool 启动失败'],
    ['any other rejection gets the fixed text', { message: 'x' }, '初始化失败：无法连接应用后端'],
    ['an undefined rejection gets the fixed text', undefined, '初始化失败：无法连接应用后端'],
  ])('%s', async (_label, rejection, text) => {
    getAppInfo.mockRejectedValue(rejection)
    const store = useAppStore()
    expect(await store.loadInfo()).toBeNull()
    expect(store.loadError).toBe(text)
    expect(store.info).toBeNull()
  })

  it('tries again after a failure and clears the error on success', async () => {
    getAppInfo.mockRejectedValueOnce('boom').mockResolvedValueOnce(INFO)
    const store = useAppStore()
    await store.loadInfo()
    expect(store.loadError).toBe('boom')
    expect(await store.loadInfo()).toEqual(INFO)
    expect(store.loadError).toBe('')
    expect(getAppInfo).toHaveBeenCalledTimes(2)
  })

  it('two calls while the first is pending each call the command', async () => {
    const pending: ((v: unknown) => void)[] = []
    getAppInfo.mockImplementation(() => new Promise((r) => pending.push(r)))
    const store = useAppStore()
    const both = Promise.all([store.loadInfo(), store.loadInfo()])
    expect(getAppInfo).toHaveBeenCalledTimes(2)
    pending.forEach((r) => r(INFO))
    expect(await both).toEqual([INFO, INFO])
  })
})
