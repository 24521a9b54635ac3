// The rows of a tool page: immutable row objects with an index by exact path,
// drawn through one slot per row so that replacing a row object redraws that
// row alone (the list itself is `useRowList`).
import type { ShallowRef } from 'vue'

export interface ListRow {
  /** Page-local identity for drawing; two rows may come to share a path. */
  readonly id: number
  readonly path: string
}

/** What every tool page's row shows, whatever else it has. */
export interface ToolRowData {
  readonly name: string
  readonly path: string
  readonly size: number
  readonly status: string
  readonly outputPath: string | null
  readonly selected: boolean
}

/** A row's status badge. */
export interface Badge {
  label: string
  cls: string
  spin: boolean
}

/** A row as the list draws it: a fixed id and the current row object. */
export interface RowSlot<R> {
  readonly id: number
  readonly row: ShallowRef<R>
}

export type PathIndex = ReadonlyMap<string, readonly number[]>

let nextId = 1
export const newRowId = () => nextId++

/** Positions of the rows by exact path. */
export function indexRows(rows: readonly ListRow[]): Map<string, number[]> {
  const index = new Map<string, number[]>()
  extendIndex(index, rows, 0)
  return index
}

/** Adds rows appended at the end of the list to its index. */
export function extendIndex(index: Map<string, number[]>, rows: readonly ListRow[], from: number): void {
  for (let i = from; i < rows.length; i++) {
    const at = index.get(rows[i].path)
    if (at) at.push(i)
    else index.set(rows[i].path, [i])
  }
}

/**
 * Replaces the rows at `path` with patched copies. With `members`, only rows
 * of that set (the running batch's rows) change; an unknown path changes nothing.
 */
export function patchAt<R extends ListRow>(
  out: R[],
  index: PathIndex,
  path: string,
  change: Partial<R>,
  members?: ReadonlySet<number>,
): void {
  for (const i of index.get(path) ?? []) {
    if (!members || members.has(out[i].id)) out[i] = { ...out[i], ...change }
  }
}

/**
 * The slots in groups of rows, for lists of hundreds: a group out of view is
 * neither styled nor laid out (class `tool-chunk`, its size set from its row
 * count). Skipping sits on groups, not rows: a skipped box is visited again on
 * every layout of its parent, so one change in any row would otherwise walk
 * all the skipped rows of the list.
 */
export const CHUNK_ROWS = 20

export function chunksOf<S>(items: readonly S[], size = CHUNK_ROWS): (readonly S[])[] {
  const out: (readonly S[])[] = []
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size))
  return out
}

export const chunkStyle = (rows: number, rowHeight: number) => ({ containIntrinsicSize: `auto ${rows * rowHeight}px` })

/**
 * Rows built from the records whose path key is new to the list, in the order
 * received; of two records with one key the first is taken.
 */
export function newRows<T extends { path: string }, R extends ListRow>(
  existing: readonly ListRow[],
  records: readonly T[],
  key: (path: string) => string,
  build: (record: T) => R,
): R[] {
  const keys = new Set(existing.map((row) => key(row.path)))
  const added: R[] = []
  for (const record of records) {
    const k = key(record.path)
    if (keys.has(k)) continue
    keys.add(k)
    added.push(build(record))
  }
  return added
}
