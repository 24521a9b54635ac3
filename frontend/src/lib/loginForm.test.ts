import { describe, expect, it } from 'vitest'
import { checkAccount, checkCode } from './loginForm'

const DOMAIN = 'qorin.example'
const WRONG = '请输入正确的手机号或 @qorin.example 邮箱'

describe('checkAccount', () => {
  it.each([
    ['13812345678', { ok: true, value: '13812345678' }],
    ['  19912345678 ', { ok: true, value: '19912345678' }],
    ['zhang_san9@qorin.example', { ok: true, value: 'zhang_san9@qorin.example' }],
    ['', { ok: false, error: '请输入手机号 / 企微邮箱' }],
    ['   ', { ok: false, error: '请输入手机号 / 企微邮箱' }],
    ['12812345678', { ok: false, error: WRONG }],
    ['1381234567', { ok: false, error: WRONG }],
    ['138123456789', { ok: false, error: WRONG }],
    ['１３８１２３４５６７８', { ok: false, error: WRONG }],
    ['zhang.san@qorin.example', { ok: false, error: WRONG }],
    ['zhang@QORIN.EXAMPLE', { ok: false, error: WRONG }],
    ['zhang@mail.qorin.example', { ok: false, error: WRONG }],
    ['zhang@qorinXexample', { ok: false, error: WRONG }],
    ['13812345678\nx', { ok: false, error: WRONG }],
  ])('%j', (input, result) => {
    expect(checkAccount(input, DOMAIN)).toEqual(result)
  })
})

describe('checkCode', () => {
  it.each([
    ['', { ok: false, error: '请输入验证码' }],
    ['  ', { ok: false, error: '请输入验证码' }],
    ['12345', { ok: false, error: '验证码至少 6 位' }],
    [' 12345 ', { ok: false, error: '验证码至少 6 位' }],
    [' 123456 ', { ok: true, value: '123456' }],
    ['12345678', { ok: true, value: '12345678' }],
  ])('%j', (input, result) => {
    expect(checkCode(input)).toEqual(result)
  })
})
