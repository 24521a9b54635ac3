import { defineStore } from 'pinia'
import { ref } from 'vue'

export type ThemeName = 'dark' | 'light'

const STORAGE_KEY = 'app_theme'

export const useThemeStore = defineStore('theme', () => {
  const theme = ref<ThemeName>('dark')

  function apply() {
    document.documentElement.setAttribute('data-theme', theme.value)
  }

  // Any other stored value is ignored and left in place until the next toggle.
  function init() {
    const stored = localStorage.getItem(STORAGE_KEY)
    if (stored === 'light' || stored === 'dark') theme.value = stored
    apply()
  }

  function toggle() {
    theme.value = theme.value === 'dark' ? 'light' : 'dark'
    localStorage.setItem(STORAGE_KEY, theme.value)
    apply()
  }

  return { theme, init, toggle }
})
