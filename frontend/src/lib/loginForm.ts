export type Check = { ok: true; value: string } | { ok: false; error: string }

const MOBILE = /^1[3-9]\d{9}$/

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

export function checkAccount(input: string, domain: string): Check {
  const value = input.trim()
  if (value === '') return { ok: false, error: '请输入手机号 / 企微邮箱' }
  const email = new RegExp(`^[A-Za-z0-9_]+@${escapeRegExp(domain)}$`)
  if (MOBILE.test(value) || email.test(value)) return { ok: true, value }
  return { ok: false, error: `请输入正确的手机号或 @${domain} 邮箱` }
}

export const CODE_MAX_LENGTH = 8

export function checkCode(input: string): Check {
  const value = input.trim()
  if (value === '') return { ok: false, error: '请输入验证码' }
  if (value.length < 6) return { ok: false, error: '验证码至少 6 位' }
  return { ok: true, value }
}
