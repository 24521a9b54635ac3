import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useThemeStore } from './theme'

describe('theme store', () => {
  beforeEach(() => {
    localStorage.clear()
    document.documentElement.setAttribute('data-theme', 'dark')
    setActivePinia(createPinia())
  })

  it.each([
    [null, 'dark'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['Light', 'dark'],
    ['blue', 'dark'],
  ])('init with stored %s applies %s', (stored, applied) => {
    if (stored !== null) localStorage.setItem('app_theme', stored)
    const store = useThemeStore()
    store.init()
    expect(store.theme).toBe(applied)
    expect(document.documentElement.getAttribute('data-theme')).toBe(applied)
    // An unknown value is left alone until the next toggle.
    expect(localStorage.getItem('app_theme')).toBe(stored)
  })

  it('toggle writes and applies; twice from light writes light again', () => {
    localStorage.setItem('app_theme', 'light')
    const store = useThemeStore()
    store.init()
    store.toggle()
    expect(localStorage.getItem('app_theme')).toBe('dark')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    store.toggle()
    expect(localStorage.getItem('app_theme')).toBe('light')
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
  })

  it('toggle replaces an unknown stored value', () => {
    localStorage.setItem('app_theme', 'blue')
    const store = useThemeStore()
    store.init()
    store.toggle()
    expect(localStorage.getItem('app_theme')).toBe('light')
  })
})
