import { loginApiBase } from './settings'

export const NOTIFY_TEXT = '澜禾工具箱'

/** A failed request; `message` is what the user is shown. */
export class LoginApiError extends Error {}

export interface CodeAnswer {
  code?: unknown
  message?: unknown
}

export interface VerifyAnswer {
  data?: Record<string, unknown> | null
  message?: unknown
}

function messageOf(body: unknown): string {
  if (body !== null && typeof body === 'object') {
    const message = (body as { message?: unknown }).message
    if (typeof message === 'string' && message !== '') return message
  }
  return ''
}

async function post(path: string, body: object): Promise<unknown> {
  let response: Response
  let text: string
  try {
    response = await fetch(loginApiBase + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
    text = await response.text()
  } catch {
    throw new LoginApiError('网络连接失败，请检查网络设置')
  }
  let parsed: unknown = null
  try {
    parsed = JSON.parse(text)
  } catch {
    // A body that is not JSON reads as null.
  }
  if (response.status < 200 || response.status > 299) {
    throw new LoginApiError(messageOf(parsed) || `请求失败（${response.status}）`)
  }
  return parsed
}

export function requestCode(keywords: string): Promise<CodeAnswer | null> {
  return post('/ComprehensiveProject/weChatVerifyCode', { keywords, notify_msg: NOTIFY_TEXT }) as Promise<CodeAnswer | null>
}

export function verifyCode(keywords: string, code: string): Promise<VerifyAnswer | null> {
  return post('/wxApp/qywx/code2Session', { keywords, verify_code: code }) as Promise<VerifyAnswer | null>
}

export { messageOf }
