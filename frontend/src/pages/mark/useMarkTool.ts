// The mark page: its options and markers, composed with the list, the
// batches and the window's file drops.
import { computed, ref, watch, type Ref } from 'vue'
import type { AppInfo, OpenDialogOptions } from '../../lib/shell'
import { usePicker } from '../../composables/usePicker'
import { useDropTarget } from '../../composables/useDropTarget'
import { useListeners } from '../../composables/useListeners'
import {
  pageMarkers,
  readStoredChoices,
  settleSelection,
  storeFlag,
  storeSelection,
  toggleMarker,
  STORAGE_OVERWRITE_RENAME,
  STORAGE_OVERWRITE_SOURCE,
} from './markers'
import type { RowContext } from './rows'
import { useMarkBatch } from './useMarkBatch'
import { useMarkRows } from './useMarkRows'

export const FILE_EXTENSIONS = Object.freeze([
  'mp4', 'm4v', 'mov', '3gp', '3g2', 'avi', 'mkv', 'webm', 'flv', 'ts', 'm2ts', 'mts',
  'jpg', 'jpeg', 'png', 'webp', 'gif', 'tif', 'tiff', 'heic', 'avif',
])

export { HINT_NOTHING_NEW, HINT_PROBING } from './useMarkRows'

export interface MarkToolOptions {
  /** The application info; null until it has been loaded. */
  info: Readonly<Ref<AppInfo | null>>
  /** The native file dialog: null when cancelled, a path, or a list of paths. */
  openDialog: (options: OpenDialogOptions) => Promise<unknown>
}

export function useMarkTool({ info, openDialog }: MarkToolOptions) {
  const stored = readStoredChoices()

  const busy = ref(false)
  const hint = ref('')
  const error = ref('')
  const remux = ref(true)
  const overwriteSource = ref(stored.overwriteSource)
  const renameOverwrite = ref(stored.renameOverwrite)
  const selection = ref<string[]>(stored.selection)
  const helpOpen = ref(false)

  const markers = computed(() => pageMarkers(info.value))
  const exiftoolOk = computed(() => info.value?.exiftoolOk === true)
  const ffmpegOk = computed(() => info.value?.ffmpegOk === true)
  const remuxEffective = computed(() => remux.value && ffmpegOk.value)
  const selectionKey = computed(() => selection.value.join('|'))
  const ctx = computed<RowContext>(() => ({ selection: selection.value, remuxEffective: remuxEffective.value }))

  const list = useMarkRows({ ctx, remuxEffective, refused: () => locked.value || !exiftoolOk.value, busy, hint, error })
  const locked = computed(() => busy.value || list.probing.value)
  const disabled = computed(() => locked.value || !exiftoolOk.value)
  const outputMode = computed(() => {
    if (!overwriteSource.value) return '输出到原目录：原名_marked.扩展名'
    if (renameOverwrite.value) return '⚠ 覆盖并重命名：写入成功后删除原文件，输出 原名_marked.扩展名'
    return '⚠ 覆盖源文件：处理成功后直接替换原文件'
  })

  const listeners = useListeners({ onError: (event, text) => { error.value = `事件监听失败（${event}）：${text}` } })
  const batch = useMarkBatch({
    list,
    ctx,
    unavailable: () => !exiftoolOk.value,
    markOptions: () => ({
      remuxUnsupported: remuxEffective.value,
      overwriteSource: overwriteSource.value,
      renameOverwrite: overwriteSource.value && renameOverwrite.value,
      markerIds: [...selection.value],
    }),
    listen: listeners.add,
    busy,
    hint,
    error,
  })
  useDropTarget({
    listen: listeners.add,
    accepts: () => !locked.value && exiftoolOk.value,
    onPaths: (paths) => void list.addPaths(paths),
  })

  // Stored choices.
  watch(selection, (ids) => storeSelection(ids))
  watch(markers, (all) => {
    selection.value = settleSelection(selection.value, all)
  }, { immediate: true })
  watch(overwriteSource, (on) => storeFlag(STORAGE_OVERWRITE_SOURCE, on))
  watch(renameOverwrite, (on) => storeFlag(STORAGE_OVERWRITE_RENAME, on))

  // Without FFmpeg the remux option goes off and stays off.
  watch(info, (value) => {
    if (value && value.ffmpegOk !== true) remux.value = false
  }, { immediate: true })

  const picker = usePicker({
    openDialog,
    filter: { name: '图片 / 视频', extensions: [...FILE_EXTENSIONS] },
    disabled: () => disabled.value,
    onPaths: list.addPaths,
    onError: (text) => { error.value = text },
  })

  function clearList(): void {
    if (busy.value) return
    list.clearList()
    batch.summary.value = null
  }

  function tickMarker(id: string): void {
    selection.value = toggleMarker(selection.value, id, markers.value)
  }

  return {
    // state
    rows: list.rows, slots: list.slots, busy, probing: list.probing, hint, error,
    done: batch.done, total: batch.total, summary: batch.summary,
    remux, overwriteSource, renameOverwrite, selection, helpOpen,
    // derived
    rowCount: list.rowCount, toolbarHint: list.toolbarHint, outputMode,
    markers, exiftoolOk, ffmpegOk, locked, disabled, remuxEffective, selectionKey, ctx, counts: list.counts,
    // actions
    addPaths: list.addPaths, pickFiles: picker.pickFiles, pickFolder: picker.pickFolder,
    markSelected: batch.markSelected, unmarkSelected: batch.unmarkSelected, unmarkRow: batch.unmarkRow, reveal: batch.reveal,
    selectAll: list.selectAll, setSelected: list.setSelected, clearList, removeRow: list.removeRow, tickMarker,
  }
}

export type MarkTool = ReturnType<typeof useMarkTool>
