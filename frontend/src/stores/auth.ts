import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

/** 120 hours from the sign-in; nothing extends it. */
export const SESSION_LIFETIME_MS = 7200 * 60 * 1000
const CLOCK_TICK_MS = 60_000

const KEY_TOKEN = 'token'
const KEY_JWT = 'jwt-token'
const KEY_LOGIN_TIME = 'login_time'
const KEY_USER = 'user_info'
const KEY_KEYWORDS = 'login_keywords'

export type UserRecord = Record<string, unknown>

function readUser(): UserRecord | null {
  const text = localStorage.getItem(KEY_USER)
  if (text === null) return null
  try {
    const value: unknown = JSON.parse(text)
    return value !== null && typeof value === 'object' ? (value as UserRecord) : null
  } catch {
    return null
  }
}

function nonEmptyText(value: unknown): string {
  return typeof value === 'string' && value !== '' ? value : ''
}

export const useAuthStore = defineStore('auth', () => {
  const token = ref<string | null>(null)
  const jwtToken = ref<string | null>(null)
  const loginTime = ref<string | null>(null)
  const user = ref<UserRecord | null>(null)

  // The store's notion of now: a session that runs out while nobody navigates
  // is noticed within one tick.
  const now = ref(Date.now())
  setInterval(() => {
    now.value = Date.now()
  }, CLOCK_TICK_MS)

  const isAuthenticated = computed(() => {
    if (!token.value || !loginTime.value) return false
    const since = Number(loginTime.value)
    if (!Number.isFinite(since)) return false
    return now.value - since < SESSION_LIFETIME_MS
  })

  function lastKeywords(): string {
    return localStorage.getItem(KEY_KEYWORDS) ?? ''
  }

  const displayName = computed(() => {
    const u = user.value ?? {}
    for (const field of ['name', 'real_name', 'username', 'nickname']) {
      const text = nonEmptyText(u[field])
      if (text) return text
    }
    // Read again when the user changes; "login_keywords" is written with it.
    return lastKeywords() || '已登录'
  })

  function touchSession() {
    now.value = Date.now()
  }

  function setToken(newToken: string, jwt?: string | null) {
    const at = Date.now()
    token.value = newToken
    jwtToken.value = jwt || newToken
    loginTime.value = String(at)
    now.value = at
    localStorage.setItem(KEY_TOKEN, token.value)
    localStorage.setItem(KEY_JWT, jwtToken.value)
    localStorage.setItem(KEY_LOGIN_TIME, loginTime.value)
  }

  function setUser(record: UserRecord | null, keywords?: string) {
    user.value = record ?? null
    if (record) localStorage.setItem(KEY_USER, JSON.stringify(record))
    else localStorage.removeItem(KEY_USER)
    if (keywords) localStorage.setItem(KEY_KEYWORDS, keywords)
  }

  function clearAuth() {
    token.value = null
    jwtToken.value = null
    loginTime.value = null
    user.value = null
    localStorage.removeItem(KEY_TOKEN)
    localStorage.removeItem(KEY_JWT)
    localStorage.removeItem(KEY_LOGIN_TIME)
    localStorage.removeItem(KEY_USER)
  }

  function initializeAuth() {
    token.value = localStorage.getItem(KEY_TOKEN)
    jwtToken.value = localStorage.getItem(KEY_JWT)
    loginTime.value = localStorage.getItem(KEY_LOGIN_TIME)
    user.value = readUser()
    now.value = Date.now()
    if (token.value && !isAuthenticated.value) clearAuth()
  }

  return {
    token,
    jwtToken,
    loginTime,
    user,
    isAuthenticated,
    displayName,
    initializeAuth,
    touchSession,
    setToken,
    setUser,
    clearAuth,
    lastKeywords,
  }
})
