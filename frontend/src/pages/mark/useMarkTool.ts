// State and actions of the mark page: the rows with their path index, adding,
// marking, unmarking, progress events and the drag-and-drop listeners.
import { computed, nextTick, onActivated, onDeactivated, onScopeDispose, ref, shallowRef, watch, type Ref } from 'vue'
import {
  invoke,
  listen,
  pathKey,
  SHELL_DRAG_ENTER,
  SHELL_DRAG_LEAVE,
  SHELL_DROP,
  type AppInfo,
  type OpenDialogOptions,
} from '../../lib/shell'
import {
  applyMarkResults,
  applyProgress,
  applyUnmarkResults,
  failAll,
  startMark,
  startUnmark,
  type Summary,
  type UnmarkItem,
} from './apply'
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
import {
  buildRow,
  extendIndex,
  indexRows,
  isMarkable,
  isObject,
  isUnmarkable,
  readPaths,
  rejectionText,
  unmarkTarget,
  type Row,
  type RowContext,
  type RowSlot,
} from './rows'

export const MARK_PROGRESS = 'mark-progress'
export const DRAGGING_CLASS = 'is-dragging'

export const FILE_EXTENSIONS = Object.freeze([
  'mp4', 'm4v', 'mov', '3gp', '3g2', 'avi', 'mkv', 'webm', 'flv', 'ts', 'm2ts', 'mts',
  'jpg', 'jpeg', 'png', 'webp', 'gif', 'tif', 'tiff', 'heic', 'avif',
])

export interface RowCounts {
  ready: number
  marked: number
  blocked: number
  selectedMarkable: number
  selectedUnmarkable: number
}

const sameCounts = (a: RowCounts, b: RowCounts) =>
  a.ready === b.ready && a.marked === b.marked && a.blocked === b.blocked &&
  a.selectedMarkable === b.selectedMarkable && a.selectedUnmarkable === b.selectedUnmarkable

/** Events that arrive within this many milliseconds are applied together. */
export const PROGRESS_FRAME_MS = 16

export const HINT_PROBING = '正在探测文件信息…'
export const HINT_NOTHING_NEW = '没有新增文件（已在列表中，或未找到支持的媒体文件）'

export interface MarkToolOptions {
  /** The application info; null until it has been loaded. */
  info: Readonly<Ref<AppInfo | null>>
  /** The native file dialog: null when cancelled, a path, or a list of paths. */
  openDialog: (options: OpenDialogOptions) => Promise<unknown>
}

export function useMarkTool({ info, openDialog }: MarkToolOptions) {
  const stored = readStoredChoices()

  const rows = shallowRef<readonly Row[]>([])
  let index = new Map<string, number[]>()
  const busy = ref(false)
  const probing = ref(false)
  const hint = ref('')
  const error = ref('')
  const done = ref(0)
  const total = ref(0)
  const summary = ref<Summary | null>(null)
  const remux = ref(true)
  const overwriteSource = ref(stored.overwriteSource)
  const renameOverwrite = ref(stored.renameOverwrite)
  const selection = ref<string[]>(stored.selection)
  const helpOpen = ref(false)

  const markers = computed(() => pageMarkers(info.value))
  const exiftoolOk = computed(() => info.value?.exiftoolOk === true)
  const ffmpegOk = computed(() => info.value?.ffmpegOk === true)
  const locked = computed(() => busy.value || probing.value)
  const disabled = computed(() => locked.value || !exiftoolOk.value)
  const remuxEffective = computed(() => remux.value && ffmpegOk.value)
  const selectionKey = computed(() => selection.value.join('|'))
  const ctx = computed<RowContext>(() => ({ selection: selection.value, remuxEffective: remuxEffective.value }))

  /**
   * One pass over the rows for the toolbar and action bar counts. The old
   * object is kept while the numbers stay, so a progress event that moves no
   * count does not draw the page again.
   */
  const counts = computed((old: RowCounts | undefined): RowCounts => {
    const c = ctx.value
    let ready = 0
    let marked = 0
    let blocked = 0
    let selectedMarkable = 0
    let selectedUnmarkable = 0
    for (const row of rows.value) {
      const markable = isMarkable(row, c)
      if (markable) ready++
      else if (row.status === 'pending' && c.selection.length > 0 && c.selection.every((id) => row.markerIds.includes(id))) marked++
      else if (row.status === 'unsupported' || row.status === 'probe_error') blocked++
      if (row.selected && markable) selectedMarkable++
      if (row.selected && isUnmarkable(row)) selectedUnmarkable++
    }
    const now = { ready, marked, blocked, selectedMarkable, selectedUnmarkable }
    return old && sameCounts(old, now) ? old : now
  })

  /**
   * The list draws each row from its own slot, so replacing one row object
   * redraws that row alone; the slot list itself changes only when rows are
   * added, removed or cleared.
   */
  const slots = shallowRef<readonly RowSlot[]>([])

  function syncSlots(next: readonly Row[]): void {
    const cur = slots.value
    if (cur.length === next.length && cur.every((slot, i) => slot.id === next[i].id)) {
      cur.forEach((slot, i) => {
        if (slot.row.value !== next[i]) slot.row.value = next[i]
      })
      return
    }
    const byId = new Map(cur.map((slot) => [slot.id, slot]))
    slots.value = next.map((row) => {
      const slot = byId.get(row.id)
      if (!slot) return { id: row.id, row: shallowRef(row) }
      slot.row.value = row
      return slot
    })
  }

  function setRows(next: readonly Row[], reindex: boolean): void {
    if (reindex) index = indexRows(next)
    rows.value = next
    syncSlots(next)
  }

  function appendRows(added: readonly Row[]): void {
    const from = rows.value.length
    const next = rows.value.concat(added)
    extendIndex(index, next, from)
    rows.value = next
    syncSlots(next)
  }

  // Stored choices.
  watch(selection, (ids) => storeSelection(ids))
  watch(markers, (list) => {
    selection.value = settleSelection(selection.value, list)
  }, { immediate: true })
  watch(overwriteSource, (on) => storeFlag(STORAGE_OVERWRITE_SOURCE, on))
  watch(renameOverwrite, (on) => storeFlag(STORAGE_OVERWRITE_RENAME, on))

  // Without FFmpeg the remux option goes off and stays off.
  watch(info, (value) => {
    if (value && value.ffmpegOk !== true) remux.value = false
  }, { immediate: true })

  watch(remuxEffective, (on) => {
    const next = rows.value.map((row) => {
      if (row.category !== 'remux') return row
      if (on && row.status === 'pending' && !row.selected) return { ...row, selected: true }
      if (!on && row.selected) return { ...row, selected: false }
      return row
    })
    setRows(next, false)
  })

  // Adding.
  async function addPaths(paths: readonly string[]): Promise<void> {
    if (locked.value || !exiftoolOk.value || paths.length === 0) return
    probing.value = true
    hint.value = HINT_PROBING
    try {
      const answer = await invoke('expand_and_probe', { paths })
      const keys = new Set(rows.value.map((row) => pathKey(row.path)))
      const added: Row[] = []
      for (const record of Array.isArray(answer) ? answer : []) {
        if (!isObject(record) || typeof record.path !== 'string') continue
        const key = pathKey(record.path)
        if (keys.has(key)) continue
        keys.add(key)
        const row = buildRow(record, ctx.value)
        if (row) added.push(row)
      }
      hint.value = added.length === 0 ? HINT_NOTHING_NEW : ''
      if (added.length > 0) appendRows(added)
    } catch (e) {
      hint.value = ''
      error.value = `读取文件失败：${rejectionText(e)}`
    } finally {
      probing.value = false
    }
  }

  async function pick(options: OpenDialogOptions, failure: string): Promise<void> {
    if (disabled.value) return
    let answer: unknown
    try {
      answer = await openDialog(options)
    } catch (e) {
      error.value = `${failure}：${rejectionText(e)}`
      return
    }
    await addPaths(readPaths(answer))
  }

  const pickFiles = () =>
    pick({ multiple: true, filters: [{ name: '图片 / 视频', extensions: [...FILE_EXTENSIONS] }] }, '选择文件失败')
  const pickFolder = () => pick({ directory: true, multiple: false }, '选择文件夹失败')

  // Rows the index addresses first: of rows that share a path only one is sent.
  function addressed(row: Row, i: number): boolean {
    return index.get(row.path)?.[0] === i
  }

  // Marking.
  async function markSelected(): Promise<void> {
    if (busy.value || !exiftoolOk.value) return
    if (selection.value.length === 0) {
      error.value = '请至少选择一种要写入的标记'
      return
    }
    const c = ctx.value
    const sent = rows.value.filter((row, i) => row.selected && isMarkable(row, c) && addressed(row, i)).map((row) => row.path)
    if (sent.length === 0) return
    const options = {
      remuxUnsupported: remuxEffective.value,
      overwriteSource: overwriteSource.value,
      renameOverwrite: overwriteSource.value && renameOverwrite.value,
      markerIds: [...selection.value],
    }
    beginBatch(sent.length)
    setRows(startMark(rows.value, index, sent), false)
    try {
      const answer = await invoke('mark_videos', { paths: sent, options })
      await settleProgress()
      const applied = applyMarkResults(rows.value, index, sent, answer)
      setRows(applied.rows, false)
      summary.value = applied.summary
    } catch (e) {
      await settleProgress()
      const text = rejectionText(e)
      setRows(failAll(rows.value, index, sent, text), false)
      error.value = `打标失败：${text}`
    } finally {
      busy.value = false
    }
  }

  // Unmarking.
  async function unmarkRows(list: readonly Row[]): Promise<void> {
    if (busy.value || !exiftoolOk.value || list.length === 0) return
    const items: UnmarkItem[] = list.map((row) => ({ path: row.path, target: unmarkTarget(row) }))
    beginBatch(items.length)
    setRows(startUnmark(rows.value, index, items), false)
    try {
      const answer = await invoke('unmark_videos', { paths: items.map((item) => item.target) })
      await settleProgress()
      const applied = applyUnmarkResults(rows.value, index, items, answer)
      setRows(applied.rows, true)
      const { ok, none, failed } = applied.counts
      hint.value = `取消标记完成：成功 ${ok} · 未含标记 ${none} · 失败 ${failed}`
    } catch (e) {
      await settleProgress()
      const text = rejectionText(e)
      setRows(failAll(rows.value, index, items.map((item) => item.path), text), false)
      error.value = `取消标记失败：${text}`
    } finally {
      busy.value = false
    }
  }

  const unmarkSelected = () => unmarkRows(rows.value.filter((row, i) => row.selected && isUnmarkable(row) && addressed(row, i)))
  const unmarkRow = (row: Row) => unmarkRows(isUnmarkable(row) ? [row] : [])

  async function reveal(row: Row): Promise<void> {
    if (row.outputPath === null) return
    try {
      await invoke('reveal_in_folder', { path: row.outputPath })
    } catch (e) {
      error.value = `打开所在文件夹失败：${rejectionText(e)}`
    }
  }

  // Selection and the list.
  function selectAll(on: boolean): void {
    if (busy.value) return
    hint.value = ''
    const c = ctx.value
    setRows(rows.value.map((row) => {
      const want = on && (isMarkable(row, c) || isUnmarkable(row))
      return row.selected === want ? row : { ...row, selected: want }
    }), false)
  }

  function setSelected(row: Row, on: boolean): void {
    const i = rows.value.findIndex((r) => r.id === row.id)
    if (i < 0 || rows.value[i].selected === on) return
    const next = rows.value.slice()
    next[i] = { ...next[i], selected: on }
    setRows(next, false)
  }

  function clearList(): void {
    if (busy.value) return
    setRows([], true)
    summary.value = null
    hint.value = ''
  }

  function removeRow(row: Row): void {
    if (busy.value) return
    setRows(rows.value.filter((r) => r.id !== row.id), true)
  }

  function tickMarker(id: string): void {
    selection.value = toggleMarker(selection.value, id, markers.value)
  }

  // Two workers send their stages in bursts: events that arrive within one
  // frame are applied together, so the list is drawn once for all of them.
  // A batch's answer flushes them first, so it always has the last word.
  const pendingProgress: unknown[] = []
  let progressTimer: ReturnType<typeof setTimeout> | null = null

  // A batch owns the counter and the summary from its first event on.
  function beginBatch(count: number): void {
    flushProgress()
    busy.value = true
    done.value = 0
    total.value = count
    summary.value = null
    hint.value = ''
  }

  function flushProgress(): void {
    if (progressTimer !== null) clearTimeout(progressTimer)
    progressTimer = null
    if (pendingProgress.length === 0) return
    const applied = applyProgress(rows.value, index, { done: done.value, total: total.value }, pendingProgress.splice(0))
    if (applied.rows !== rows.value) setRows(applied.rows, false)
    done.value = applied.counter.done
    total.value = applied.counter.total
  }

  /** Before an answer: the stages that reached the page are drawn, then the answer replaces them. */
  async function settleProgress(): Promise<void> {
    if (pendingProgress.length === 0) return
    flushProgress()
    await nextTick()
  }

  // Listeners: registered now, undone when the page goes away, also when
  // a registration completes only after that.
  let shown = true
  let disposed = false
  const unlisteners: Array<() => void> = []

  function register(event: string, handler: (payload: unknown) => void): void {
    listen(event, handler).then(
      (unlisten) => {
        if (disposed) unlisten()
        else unlisteners.push(unlisten)
      },
      (e) => {
        if (!disposed) error.value = `事件监听失败（${event}）：${rejectionText(e)}`
      },
    )
  }

  const bodyClass = () => document.body.classList

  register(SHELL_DRAG_ENTER, () => {
    if (!shown) return
    if (!locked.value && exiftoolOk.value) bodyClass().add(DRAGGING_CLASS)
    else bodyClass().remove(DRAGGING_CLASS)
  })
  register(SHELL_DRAG_LEAVE, () => {
    if (shown) bodyClass().remove(DRAGGING_CLASS)
  })
  register(SHELL_DROP, (payload) => {
    if (!shown) return
    bodyClass().remove(DRAGGING_CLASS)
    if (isObject(payload) && Array.isArray(payload.paths)) void addPaths(readPaths(payload.paths))
  })
  // Progress is applied whether the page is shown or not.
  register(MARK_PROGRESS, (payload) => {
    pendingProgress.push(payload)
    progressTimer ??= setTimeout(flushProgress, PROGRESS_FRAME_MS)
  })

  onActivated(() => {
    shown = true
  })
  onDeactivated(() => {
    shown = false
    bodyClass().remove(DRAGGING_CLASS)
  })
  onScopeDispose(() => {
    disposed = true
    if (progressTimer !== null) clearTimeout(progressTimer)
    pendingProgress.length = 0
    shown = false
    for (const unlisten of unlisteners.splice(0)) unlisten()
    bodyClass().remove(DRAGGING_CLASS)
  })

  return {
    // state
    rows, slots, busy, probing, hint, error, done, total, summary,
    remux, overwriteSource, renameOverwrite, selection, helpOpen,
    // derived
    markers, exiftoolOk, ffmpegOk, locked, disabled, remuxEffective, selectionKey, ctx, counts,
    // actions
    addPaths, pickFiles, pickFolder, markSelected, unmarkSelected, unmarkRow, reveal,
    selectAll, setSelected, clearList, removeRow, tickMarker,
  }
}

export type MarkTool = ReturnType<typeof useMarkTool>
