import { defineStore } from 'pinia'
import { ref } from 'vue'
import { restartProcess, updaterCheck, updaterDownloadAndInstall, type Update } from '../lib/shell'
import { toastErr, toastOk } from '../lib/toast'
import { rejectionText } from '../lib/rejection'

export const CHECK_PERIOD_MS = 1_800_000
export const DISMISSED_KEY = 'updater.dismissedVersion'

// One periodic check for the whole page: a new layout replaces the old timer.
let periodic: ReturnType<typeof setInterval> | null = null

export const useUpdaterStore = defineStore('updater', () => {
  const available = ref(false)
  const version = ref('')
  const notes = ref('')
  const checking = ref(false)
  const downloading = ref(false)
  const progress = ref(0) // percent, or -1 while the total size is unknown
  const dialogVisible = ref(false)
  let update: Update | null = null

  async function checkForUpdates({ silent = true }: { silent?: boolean } = {}): Promise<void> {
    if (checking.value || downloading.value) return
    checking.value = true
    try {
      const found = await updaterCheck()
      if (found) {
        update = found
        available.value = true
        version.value = found.version
        notes.value = found.body || ''
        if (!silent || localStorage.getItem(DISMISSED_KEY) !== found.version) dialogVisible.value = true
      } else {
        available.value = false
        if (!silent) toastOk('当前已是最新版本')
      }
    } catch (e) {
      if (!silent) toastErr(`检查更新失败：${rejectionText(e)}`)
    } finally {
      checking.value = false
    }
  }

  function startPeriodicCheck(): void {
    void checkForUpdates({ silent: true })
    if (periodic !== null) clearInterval(periodic)
    periodic = setInterval(() => void checkForUpdates({ silent: true }), CHECK_PERIOD_MS)
  }

  async function downloadAndInstall(): Promise<void> {
    if (!update || downloading.value) return
    downloading.value = true
    progress.value = 0
    let total = 0
    let received = 0
    try {
      await updaterDownloadAndInstall(update, (e) => {
        if (e.event === 'Started') {
          total = e.data.contentLength ?? 0
        } else if (e.event === 'Progress') {
          received += e.data.chunkLength
          progress.value = total > 0 ? Math.min(100, Math.round((received * 100) / total)) : -1
        } else if (e.event === 'Finished') {
          progress.value = 100
        }
      })
      await restartProcess()
    } catch (e) {
      toastErr(`更新失败：${rejectionText(e)}`)
      downloading.value = false
    }
  }

  function dismiss(): void {
    if (version.value) localStorage.setItem(DISMISSED_KEY, version.value)
    dialogVisible.value = false
  }

  return {
    available, version, notes, checking, downloading, progress, dialogVisible,
    checkForUpdates, startPeriodicCheck, downloadAndInstall, dismiss,
  }
})
