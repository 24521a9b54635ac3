// The mark page's batches: marking and unmarking the selected rows, the
// counter and summary, and the "mark-progress" events of the page's own batch.
import type { Ref } from 'vue'
import { markVideos, onMarkProgress, unmarkVideos, MARK_PROGRESS, type MarkOptions } from '../../lib/shell'
import type { MarkProgress } from '../../lib/records'
import { revealOutput } from '../../lib/reveal'
import { useBatchRun } from '../../composables/useBatchRun'
import {
  applyMarkResults,
  applyProgress,
  applyUnmarkResults,
  failMembers,
  startMark,
  startUnmark,
  unmarkItems,
  type Summary,
} from './apply'
import { isMarkable, isUnmarkable, unmarkTarget, type Row, type RowContext } from './rows'
import type { MarkRows } from './useMarkRows'

export interface MarkBatchOptions {
  list: MarkRows
  ctx: Readonly<Ref<RowContext>>
  /** Batches are refused (ExifTool missing). */
  unavailable: () => boolean
  /** The options of `mark_videos` as chosen now. */
  markOptions: () => MarkOptions
  listen: (event: string, registration: ReturnType<typeof onMarkProgress>) => void
  busy: Ref<boolean>
  hint: Ref<string>
  error: Ref<string>
}

export function useMarkBatch({ list, ctx, unavailable, markOptions, listen, busy, hint, error }: MarkBatchOptions) {
  const { rows, changeRows, replaceRows } = list
  const run = useBatchRun<Row, MarkProgress, Summary>({ list, applyProgress, failMembers, busy, hint, error })
  const { summary, begin, end } = run
  // Progress is applied whether the page is shown or not.
  listen(MARK_PROGRESS, onMarkProgress(run.accept))

  // Of rows that share a path (possible after an unmark) only the first is sent.
  const addressed = (row: Row, i: number) => list.index().get(row.path)?.[0] === i

  async function markSelected(): Promise<void> {
    if (busy.value || unavailable()) return
    const options = markOptions()
    if (options.markerIds.length === 0) {
      error.value = '请至少选择一种要写入的标记'
      return
    }
    const c = ctx.value
    const sent = rows.value.filter((row, i) => row.selected && isMarkable(row, c) && addressed(row, i)).map((row) => row.path)
    if (sent.length === 0) return
    const started = startMark(rows.value, list.index(), sent)
    begin(started, sent)
    await end(markVideos(sent, options), started.members, (results) => {
      const applied = applyMarkResults(rows.value, list.index(), started.members, sent, results)
      changeRows(applied.rows)
      summary.value = applied.summary
    }, '打标失败')
  }

  async function unmarkRows(chosen: readonly Row[]): Promise<void> {
    if (busy.value || unavailable() || chosen.length === 0) return
    // One target per file: a marked row and its copy listed as a row of its own name one file.
    const items = unmarkItems(chosen, unmarkTarget)
    const targets = items.map((item) => item.target)
    const started = startUnmark(rows.value, items)
    begin(started, targets)
    await end(unmarkVideos(targets), started.members, (results) => {
      const applied = applyUnmarkResults(rows.value, items, results)
      replaceRows(applied.rows)
      const { ok, none, failed } = applied.counts
      hint.value = `取消标记完成：成功 ${ok} · 未含标记 ${none} · 失败 ${failed}`
    }, '取消标记失败')
  }

  const unmarkSelected = () => unmarkRows(rows.value.filter((row) => row.selected && isUnmarkable(row)))
  const unmarkRow = (row: Row) => unmarkRows(isUnmarkable(row) ? [row] : [])

  const reveal = (row: Row) => revealOutput(row.outputPath, (text) => { error.value = text })

  return { done: run.done, total: run.total, summary, markSelected, unmarkSelected, unmarkRow, reveal }
}
