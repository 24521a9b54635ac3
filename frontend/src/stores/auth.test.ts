import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { SESSION_LIFETIME_MS, useAuthStore } from './auth'

const T0 = Date.UTC(2026, 0, 5, 9, 0, 0)
const HOUR = 3600_000

function store() {
  const auth = useAuthStore()
  auth.initializeAuth()
  return auth
}

function stored() {
  return ['token', 'jwt-token', 'login_time', 'user_info', 'login_keywords'].map((k) => localStorage.getItem(k))
}

describe('auth store', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(T0)
    localStorage.clear()
    setActivePinia(createPinia())
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  it('sign-in stores the session and ends it 120 hours later via the clock tick', () => {
    const auth = store()
    expect(auth.isAuthenticated).toBe(false)
    auth.setToken('tok', '')
    auth.setUser({ name: '张三', id: 7 }, '13812345678')
    expect(stored()).toEqual(['tok', 'tok', String(T0), '{"name":"张三","id":7}', '13812345678'])
    expect(auth.isAuthenticated).toBe(true)

    vi.advanceTimersByTime(SESSION_LIFETIME_MS - 60_000)
    expect(auth.isAuthenticated).toBe(true)
    // The store's clock moves once a minute even without navigation.
    vi.advanceTimersByTime(60_000)
    expect(auth.isAuthenticated).toBe(false)
  })

  it('touchSession moves the clock but does not extend the session', () => {
    const auth = store()
    auth.setToken('tok', 'jwt')
    vi.setSystemTime(T0 + SESSION_LIFETIME_MS + 1)
    expect(auth.isAuthenticated).toBe(true) // clock not advanced yet
    auth.touchSession()
    expect(auth.isAuthenticated).toBe(false)
  })

  it.each([
    ['a fresh session is restored', String(T0 - HOUR), true],
    ['a session 120 hours old is cleared', String(T0 - SESSION_LIFETIME_MS), false],
    ['a login_time that is not a number is cleared', 'yesterday', false],
    ['a missing login_time is cleared', null, false],
  ])('%s', (_label, loginTime, kept) => {
    localStorage.setItem('token', 'tok')
    localStorage.setItem('jwt-token', 'jwt')
    if (loginTime !== null) localStorage.setItem('login_time', loginTime)
    localStorage.setItem('user_info', '{"name":"李四"}')
    localStorage.setItem('login_keywords', 'li_si@qorin.example')
    const auth = store()
    expect(auth.isAuthenticated).toBe(kept)
    if (kept) {
      expect(auth.user).toEqual({ name: '李四' })
      expect(auth.jwtToken).toBe('jwt')
    } else {
      expect(stored()).toEqual([null, null, null, null, 'li_si@qorin.example'])
      expect(auth.token).toBeNull()
    }
  })

  it('a user_info that is not JSON gives no user and keeps the session', () => {
    localStorage.setItem('token', 'tok')
    localStorage.setItem('login_time', String(T0))
    localStorage.setItem('user_info', '{broken')
    const auth = store()
    expect(auth.user).toBeNull()
    expect(auth.isAuthenticated).toBe(true)
    expect(auth.displayName).toBe('已登录')
  })

  it('clearAuth keeps login_keywords; setUser without a record removes user_info', () => {
    const auth = store()
    auth.setToken('tok', 'jwt')
    auth.setUser({ name: 'a' }, 'a@qorin.example')
    auth.setUser(null)
    expect(localStorage.getItem('user_info')).toBeNull()
    expect(localStorage.getItem('login_keywords')).toBe('a@qorin.example')
    auth.clearAuth()
    expect(stored()).toEqual([null, null, null, null, 'a@qorin.example'])
    expect(auth.lastKeywords()).toBe('a@qorin.example')
  })

  it.each([
    [{ name: 'N', real_name: 'R', username: 'U', nickname: 'K' }, 'k@x', 'N'],
    [{ name: '', real_name: 'R', username: 'U', nickname: 'K' }, 'k@x', 'R'],
    [{ username: 'U', nickname: 'K' }, 'k@x', 'U'],
    [{ nickname: 'K', name: 5 }, 'k@x', 'K'],
    [{ id: 1 }, '13812345678', '13812345678'],
    [{ id: 1 }, '', '已登录'],
  ])('displayName of %o with keywords %s is %s', (record, keywords, name) => {
    const auth = store()
    auth.setToken('tok', 'jwt')
    auth.setUser(record, keywords)
    expect(auth.displayName).toBe(name)
  })
})
