// The transcode page: the options, the list of probed videos, one batch at a
// time with its progress (of its own batch only) and cancel, and the window's
// file drops.
import { computed, ref, watch, type Ref } from 'vue'
import type { TranscodeProgress } from '../../lib/records'
import {
  cancelTranscode,
  onTranscodeProgress,
  probeTranscode,
  transcodeVideos,
  TRANSCODE_PROGRESS,
  type AppInfo,
  type OpenDialogOptions,
} from '../../lib/shell'
import { rejectionText } from '../../lib/rejection'
import { revealOutput } from '../../lib/reveal'
import { useDropTarget } from '../../composables/useDropTarget'
import { useBatchRun } from '../../composables/useBatchRun'
import { useListeners } from '../../composables/useListeners'
import { usePicker, VIDEO_EXTENSIONS } from '../../composables/usePicker'
import { useToolRows } from '../../composables/useToolRows'
import { applyProgress, applyResults, failMembers, startBatch, type Summary } from './apply'
import {
  QUALITIES,
  readChoice,
  SPEEDS,
  storeChoice,
  STORAGE_QUALITY,
  STORAGE_SPEED,
  STORAGE_TARGET,
  TARGETS,
  type Quality,
  type Speed,
  type Target,
} from './options'
import { buildRow, isTranscodable, type Row } from './rows'

export const HINT_PROBING = '正在读取视频编码信息…'
export const HINT_NOTHING_NEW = '没有新增文件（已在列表中，或未找到支持的视频文件）'

export interface TranscodeToolOptions {
  /** The application info, which the layout loads; null until then. */
  info: Readonly<Ref<AppInfo | null>>
  openDialog: (options: OpenDialogOptions) => Promise<unknown>
}

export interface RowCounts {
  ready: number
  done: number
  blocked: number
}

export function useTranscodeTool({ info, openDialog }: TranscodeToolOptions) {
  const target = ref<Target>(readChoice(STORAGE_TARGET, TARGETS, 'h265'))
  const quality = ref<Quality>(readChoice(STORAGE_QUALITY, QUALITIES, 'balanced'))
  const speed = ref<Speed>(readChoice(STORAGE_SPEED, SPEEDS, 'medium'))

  const busy = ref(false)
  const cancelRequested = ref(false)
  const hint = ref('')
  const error = ref('')
  const list = useToolRows({
    probe: probeTranscode,
    build: (record) => buildRow(record, target.value),
    hints: { probing: HINT_PROBING, nothingNew: HINT_NOTHING_NEW },
    refused: (): boolean => locked.value || !ffmpegOk.value,
    selectable: (row: Row) => isTranscodable(row, target.value),
    describe: (n) => {
      const c = counts.value
      return `共 ${n} 个 · 可转码 ${c.ready} · 已是目标编码 ${c.done} · 不可处理 ${c.blocked}`
    },
    onClear: () => { summary.value = null },
    busy,
    hint,
    error,
  })
  const { rows, changeRows, probing, rowCount, toolbarHint, addPaths, selectAll, setSelected, clearList, removeRow } = list
  const run = useBatchRun<Row, TranscodeProgress, Summary>({ list, applyProgress, failMembers, busy, hint, error })
  const { done, total, summary } = run

  const ffmpegOk = computed(() => info.value?.ffmpegOk === true)
  const locked = computed(() => busy.value || probing.value)
  const disabled = computed(() => locked.value || !ffmpegOk.value)

  const counts = computed((old: RowCounts | undefined): RowCounts => {
    const now: RowCounts = { ready: 0, done: 0, blocked: 0 }
    for (const row of rows.value) {
      if (isTranscodable(row, target.value)) now.ready++
      else if (row.status === 'pending') now.done++
      else if (row.status === 'probe_error') now.blocked++
    }
    return old && old.ready === now.ready && old.done === now.done && old.blocked === now.blocked ? old : now
  })
  const selectedCount = computed(() => rows.value.reduce((n, row) => n + (row.selected && isTranscodable(row, target.value) ? 1 : 0), 0))

  watch(target, (value) => {
    storeChoice(STORAGE_TARGET, value)
    changeRows(rows.value.map((row) => {
      const want = isTranscodable(row, value)
      return row.selected === want ? row : { ...row, selected: want }
    }))
  })
  watch(quality, (value) => storeChoice(STORAGE_QUALITY, value))
  watch(speed, (value) => storeChoice(STORAGE_SPEED, value))

  async function start(): Promise<void> {
    if (busy.value || !ffmpegOk.value) return
    const sent = rows.value.filter((row) => row.selected && isTranscodable(row, target.value)).map((row) => row.path)
    if (sent.length === 0) return
    const options = { targetCodec: target.value, quality: quality.value, speed: speed.value }
    const started = startBatch(rows.value, list.index(), sent)
    cancelRequested.value = false
    run.begin(started, sent)
    await run.end(transcodeVideos(sent, options), started.members, (results) => {
      const applied = applyResults(rows.value, list.index(), started.members, sent, results)
      changeRows(applied.rows)
      summary.value = applied.summary
    }, '转码失败', () => { cancelRequested.value = false })
  }

  async function cancel(): Promise<void> {
    if (!busy.value || cancelRequested.value) return
    cancelRequested.value = true
    try {
      await cancelTranscode()
    } catch (e) {
      cancelRequested.value = false
      error.value = `取消失败：${rejectionText(e)}`
    }
  }

  const reveal = (row: Row) => revealOutput(row.outputPath, (text) => { error.value = text })

  const picker = usePicker({
    openDialog,
    filter: { name: '视频', extensions: [...VIDEO_EXTENSIONS] },
    disabled: () => disabled.value,
    onPaths: addPaths,
    onError: (text) => { error.value = text },
  })

  const listeners = useListeners({ onError: (event, text) => { error.value = `事件监听失败（${event}）：${text}` } })
  useDropTarget({ listen: listeners.add, accepts: () => !locked.value && ffmpegOk.value, onPaths: (paths) => void addPaths(paths) })
  // Progress is applied whether the page is shown or not, but only to the page's own batch.
  listeners.add(TRANSCODE_PROGRESS, onTranscodeProgress(run.accept))

  return {
    // state
    rows, slots: list.slots, busy, probing, cancelRequested, hint, error, done, total, summary, target, quality, speed,
    // derived
    rowCount, toolbarHint, ffmpegOk, locked, disabled, counts, selectedCount,
    // actions
    addPaths, start, cancel, reveal, selectAll, setSelected, clearList, removeRow, ...picker,
  }
}

export type TranscodeTool = ReturnType<typeof useTranscodeTool>
