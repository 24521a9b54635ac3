// The list of a batch page: rows added from probed files, and the user's
// selection and removal of rows, held still while a batch runs.
import { ref, type Ref } from 'vue'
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
  /** Called when the list is cleared. */
  onClear?: () => void
  busy: Readonly<Ref<boolean>>
  hint: Ref<string>
  error: Ref<string>
}

export function useToolRows<R extends ListRow & { readonly selected: boolean }, T extends { path: string }>(
  { probe, build, hints, refused, selectable, onClear, busy, hint, error }: ToolRowsOptions<R, T>,
) {
  const list = useRowList<R>()
  const { rows, setRows } = list
  const probing = ref(false)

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
    setRows(rows.value.map((row) => {
      const want = on && selectable(row)
      return row.selected === want ? row : { ...row, selected: want }
    }), false)
  }

  function setSelected(row: R, on: boolean): void {
    list.updateRow(row.id, (r) => (r.selected === on ? r : { ...r, selected: on }))
  }

  function clearList(): void {
    if (busy.value) return
    setRows([], true)
    onClear?.()
    hint.value = ''
  }

  function removeRow(row: R): void {
    if (!busy.value) list.removeRow(row.id)
  }

  return { ...list, probing, addPaths, selectAll, setSelected, clearList, removeRow }
}
