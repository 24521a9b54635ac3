import { defineStore } from 'pinia'
import { ref } from 'vue'
import { textOr } from '../lib/rejection'
import { getAppInfo, type AppInfo } from '../lib/shell'

export const useAppStore = defineStore('app', () => {
  const info = ref<AppInfo | null>(null)
  const loadError = ref('')

  // Never throws: the layout shows loadError as its banner.
  async function loadInfo(): Promise<AppInfo | null> {
    if (info.value) return info.value
    try {
      info.value = await getAppInfo()
      loadError.value = ''
    } catch (e) {
      loadError.value = textOr(e, '初始化失败：无法连接应用后端')
    }
    return info.value
  }

  return { info, loadError, loadInfo }
})
