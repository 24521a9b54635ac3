// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { startLoginServer } from '../test/loginServer'

const settings = vi.hoisted(() => ({ base: '' }))
vi.mock('./settings', () => ({
  get loginApiBase() {
    return settings.base
  },
  corporateEmailDomain: 'qorin.example',
}))

const { requestCode, verifyCode } = await import('./loginApi')

describe('login API against the development server', () => {
  let server: Awaited<ReturnType<typeof startLoginServer>>

  beforeAll(async () => {
    server = await startLoginServer()
    settings.base = server.base
  })

  afterAll(() => server.close())

  it('requests a code and verifies it', async () => {
    expect(await requestCode('13812345678')).toEqual({ code: 200, message: '发送成功' })
    const answer = await verifyCode('13812345678', await server.lastCode('13812345678'))
    expect(answer?.data).toMatchObject({ jwt_token: expect.stringMatching(/.+/), token: expect.stringMatching(/.+/) })
  })

  it.each([
    ['a refusal is an answer with its message', '13900000001', { resolves: { code: 403, message: '该账号未绑定企业微信' } }],
    ['a body that is not JSON reads as null', '13900000002', { resolves: null }],
    ['a status outside 200-299 fails with the body message', '13900000003', { rejects: '登录服务内部错误' }],
    ['a status without a message fails with the status', '13900000004', { rejects: '请求失败（502）' }],
  ])('%s', async (_label, keywords, outcome) => {
    const call = requestCode(keywords)
    if ('resolves' in outcome) await expect(call).resolves.toEqual(outcome.resolves)
    else await expect(call).rejects.toThrow(outcome.rejects)
  })

  it('an unreachable server fails with the network text', async () => {
    const gone = await startLoginServer()
    await gone.close()
    settings.base = gone.base
    try {
      await expect(verifyCode('13812345678', '123456')).rejects.toThrow('网络连接失败，请检查网络设置')
    } finally {
      settings.base = server.base
    }
  })
})
