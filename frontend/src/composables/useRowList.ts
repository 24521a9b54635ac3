// The rows of a tool page as a list: the rows, their slots for drawing and the
// index by exact path, kept together.
import { shallowRef, type ShallowRef } from 'vue'
import { extendIndex, indexRows, type ListRow, type PathIndex, type RowSlot } from '../lib/rows'

export function useRowList<R extends ListRow>() {
  const rows = shallowRef<readonly R[]>([])
  const slots = shallowRef<readonly RowSlot<R>[]>([])
  let index = new Map<string, number[]>()

  function syncSlots(next: readonly R[]): void {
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
      if (!slot) return { id: row.id, row: shallowRef(row) as ShallowRef<R> }
      slot.row.value = row
      return slot
    })
  }

  /** Replaces the list where rows came or went, or a path changed: the index is built again. */
  function replaceRows(next: readonly R[]): void {
    index = indexRows(next)
    rows.value = next
    syncSlots(next)
  }

  /** Replaces the list by one of the same rows on the same paths, in the same order. */
  function changeRows(next: readonly R[]): void {
    rows.value = next
    syncSlots(next)
  }

  function appendRows(added: readonly R[]): void {
    if (added.length === 0) return
    const from = rows.value.length
    const next = rows.value.concat(added)
    extendIndex(index, next, from)
    rows.value = next
    syncSlots(next)
  }

  /** Replaces the row with this id through a change; false when it is gone. */
  function updateRow(id: number, change: (row: R) => R): boolean {
    const i = rows.value.findIndex((r) => r.id === id)
    if (i < 0) return false
    const next = rows.value.slice()
    next[i] = change(next[i])
    changeRows(next)
    return true
  }

  const removeRow = (id: number) => replaceRows(rows.value.filter((r) => r.id !== id))

  return { rows, slots, index: (): PathIndex => index, replaceRows, changeRows, appendRows, updateRow, removeRow }
}

export type RowList<R extends ListRow> = ReturnType<typeof useRowList<R>>
