// The mark page's list: rows with their path index, the toolbar counts,
// adding probed files, and the user's selection and removal of rows.
import { computed, watch, type Ref } from 'vue'
import { expandAndProbe } from '../../lib/shell'
import { useToolRows } from '../../composables/useToolRows'
import { buildRow, hasSelection, isMarkable, isUnmarkable, type Row, type RowContext } from './rows'

export const HINT_PROBING = '正在探测文件信息…'
export const HINT_NOTHING_NEW = '没有新增文件（已在列表中，或未找到支持的媒体文件）'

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

export interface MarkRowsOptions {
  ctx: Readonly<Ref<RowContext>>
  remuxEffective: Readonly<Ref<boolean>>
  /** Adding is refused (locked, or ExifTool missing). */
  refused: () => boolean
  busy: Readonly<Ref<boolean>>
  hint: Ref<string>
  error: Ref<string>
}

export function useMarkRows({ ctx, remuxEffective, refused, busy, hint, error }: MarkRowsOptions) {
  const list = useToolRows({
    probe: expandAndProbe,
    build: (record) => buildRow(record, ctx.value),
    hints: { probing: HINT_PROBING, nothingNew: HINT_NOTHING_NEW },
    refused,
    selectable: (row: Row) => isMarkable(row, ctx.value) || isUnmarkable(row),
    describe: (n) => {
      const c = counts.value
      return `共 ${n} 个 · 可打标 ${c.ready} · 已含所选标记 ${c.marked} · 不可处理 ${c.blocked}`
    },
    busy,
    hint,
    error,
  })
  const { rows, changeRows } = list

  /**
   * One pass over the rows for the toolbar and action bar counts. The old
   * object is kept while the numbers stay, so a progress event that moves no
   * count does not draw the page again.
   */
  const counts = computed((old: RowCounts | undefined): RowCounts => {
    const c = ctx.value
    const now: RowCounts = { ready: 0, marked: 0, blocked: 0, selectedMarkable: 0, selectedUnmarkable: 0 }
    for (const row of rows.value) {
      const markable = isMarkable(row, c)
      if (markable) now.ready++
      else if (row.status === 'pending' && hasSelection(row, c.selection)) now.marked++
      else if (row.status === 'unsupported' || row.status === 'probe_error') now.blocked++
      if (row.selected && markable) now.selectedMarkable++
      if (row.selected && isUnmarkable(row)) now.selectedUnmarkable++
    }
    return old && sameCounts(old, now) ? old : now
  })

  watch(remuxEffective, (on) => {
    changeRows(rows.value.map((row) => {
      if (row.category !== 'remux') return row
      if (on && row.status === 'pending' && !row.selected) return { ...row, selected: true }
      if (!on && row.selected) return { ...row, selected: false }
      return row
    }))
  })

  return { ...list, counts }
}

export type MarkRows = ReturnType<typeof useMarkRows>
