// The list of a batch page: rows added from probed files, and the user's
// selection and removal of rows, held still while a batch runs.
import { computed, ref, type Ref } from 'vue'
import { pathKey } from '../lib/paths'
import { rejectionText } from '../lib/rejection'
import { newRows, type ListRow } from '../lib/rows'
import { useRowList } from './useRowList'

export interface ToolRowsOptions<R, T> {
  probe: (paths: readonly string[]) => Promise<readonly T[]>
  build: (record: T) => R
  /** The hints while probing and when the probe added no row. */
  hints: { probing: string; nothingNew: string }
  /** Adding is refused (locked, or a helper program missing). */
  refused: () => boolean
  /** The rows that "select all" ticks. */
  selectable: (row: R) => boolean
  /** The toolbar's line for a list of this many rows (one at least) while no hint is shown. */
  describe: (rowCount: number) => string
  /** Called when the list is cleared. */
  onClear?: () => void
  busy: Readonly<Ref<boolean>>
  hint: Ref<string>
  error: Ref<string>
}

export function useToolRows<R extends ListRow & { readonly selected: boolean }, T extends { path: string }>(
  { probe, build, hints, refused, selectable, describe, onClear, busy, hint, error }: ToolRowsOptions<R, T>,
) {
  const list = useRowList<R>()
  const { rows, changeRows, replaceRows } = list
  const probing = ref(false)
  // Read through computeds: a page is not drawn again for each row change.
  const rowCount = computed(() => rows.value.length)
  const toolbarHint = computed(() => {
    if (hint.value) return hint.value
    return rowCount.value === 0 ? '尚未添加文件' : describe(rowCount.value)
  })

  async function addPaths(paths: readonly string[]): Promise<void> {
    if (refused() || paths.length === 0) return
    probing.value = true
    hint.value = hints.probing
    try {
      const records = await probe(paths)
      const added = newRows(rows.value, records, pathKey, build)
      hint.value = added.length === 0 ? hints.nothingNew : ''
      list.appendRows(added)
    } catch (e) {
      hint.value = ''
      error.value = `读取文件失败：${rejectionText(e)}`
    } finally {
      probing.value = false
    }
  }

  function selectAll(on: boolean): void {
    if (busy.value) return
    hint.value = ''
    changeRows(rows.value.map((row) => {
      const want = on && selectable(row)
      return row.selected === want ? row : { ...row, selected: want }
    }))
  }

  function setSelected(row: R, on: boolean): void {
    list.updateRow(row.id, (r) => (r.selected === on ? r : { ...r, selected: on }))
  }

  function clearList(): void {
    if (busy.value) return
    replaceRows([])
    onClear?.()
    hint.value = ''
  }

  function removeRow(row: R): void {
    if (!busy.value) list.removeRow(row.id)
  }

  return { ...list, probing, rowCount, toolbarHint, addPaths, selectAll, setSelected, clearList, removeRow }
}
