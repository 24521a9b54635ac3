// Rows of the mark page: built from probe records, judged by the predicates,
// updated only by replacing a row object (the list renders rows by identity).
import type { ShallowRef } from 'vue'

export type RowStatus = 'pending' | 'processing' | 'success' | 'failed' | 'unsupported' | 'probe_error'

export interface Row {
  /** Page-local identity for rendering; two rows may come to share a path after an unmark. */
  readonly id: number
  readonly path: string
  readonly name: string
  readonly size: number
  readonly fileType: string | null
  readonly durationSec: number | null
  readonly mediaKind: string
  readonly subjects: readonly string[]
  readonly markerIds: readonly string[]
  readonly category: string
  readonly status: RowStatus
  readonly stage: string | null
  readonly outputPath: string | null
  readonly note: string | null
  readonly error: string | null
  readonly selected: boolean
}

/** A row as the list draws it: a fixed id and the current row object. */
export interface RowSlot {
  readonly id: number
  readonly row: ShallowRef<Row>
}

/** What the predicates need beyond the row itself. */
export interface RowContext {
  readonly selection: readonly string[]
  readonly remuxEffective: boolean
}

type Loose = Record<string, unknown>

export const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v)
const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null)
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])
const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)

/** The text after the last "/" or "\", or the whole text when it ends in neither. */
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut >= 0 ? path.slice(cut + 1) : path
}

let nextId = 1

/** A row from one probe record; null unless the record is an object with a text path. */
export function buildRow(record: unknown, ctx: RowContext): Row | null {
  if (!isObject(record) || typeof record.path !== 'string') return null
  const path = record.path
  const category = typeof record.category === 'string' ? record.category : 'unsupported'
  const error = text(record.error)
  const status: RowStatus = error !== null ? 'probe_error' : category === 'unsupported' ? 'unsupported' : 'pending'
  const row: Row = {
    id: nextId++,
    path,
    name: text(record.name) ?? fileName(path),
    size: finite(record.size) ?? 0,
    fileType: text(record.fileType),
    durationSec: finite(record.durationSec),
    mediaKind: text(record.mediaKind) ?? 'unknown',
    subjects: textList(record.subjects),
    markerIds: textList(record.markerIds),
    category,
    status,
    stage: null,
    outputPath: null,
    note: null,
    error,
    selected: false,
  }
  return isMarkable(row, ctx) ? { ...row, selected: true } : row
}

export function hasSelection(row: Row, selection: readonly string[]): boolean {
  return selection.length > 0 && selection.every((id) => row.markerIds.includes(id))
}

export function isMarkable(row: Row, ctx: RowContext): boolean {
  if (row.status !== 'pending' && row.status !== 'failed') return false
  if (hasSelection(row, ctx.selection)) return false
  return !(row.category === 'remux' && !ctx.remuxEffective)
}

export function isUnmarkable(row: Row): boolean {
  if (row.status === 'processing') return false
  // A marked remux source points at its MP4 copy, which can be cleaned.
  if (row.status === 'success') return row.outputPath !== null && row.markerIds.length > 0
  if (row.status === 'unsupported' || row.status === 'probe_error' || row.category === 'remux') return false
  return row.markerIds.length > 0
}

export function unmarkTarget(row: Row): string {
  return row.status === 'success' && row.outputPath !== null ? row.outputPath : row.path
}

/** Paths from a dialog answer or a drop payload: nothing, one value or a list. */
export function readPaths(value: unknown): string[] {
  const items = Array.isArray(value) ? value : value === null || value === undefined ? [] : [value]
  const out: string[] = []
  for (const item of items) {
    const path = typeof item === 'string' ? item : isObject(item) && typeof item.path === 'string' ? item.path : ''
    if (path !== '') out.push(path)
  }
  return out
}

/** The text of a rejected call: the value when text, else its message, else its text form. */
export function rejectionText(e: unknown): string {
  if (typeof e === 'string') return e
  if (isObject(e) && typeof e.message === 'string') return e.message
  return String(e)
}

/**
 * Positions of the rows by exact path. After an unmark two rows may name the
 * same file (a source whose marked copy is also listed and could not be
 * renamed back); both then follow that file's updates.
 */
export function indexRows(rows: readonly Row[]): Map<string, number[]> {
  const index = new Map<string, number[]>()
  rows.forEach((row, i) => {
    const at = index.get(row.path)
    if (at) at.push(i)
    else index.set(row.path, [i])
  })
  return index
}

/** Adds rows appended at the end of the list to its index. */
export function extendIndex(index: Map<string, number[]>, rows: readonly Row[], from: number): void {
  for (let i = from; i < rows.length; i++) {
    const at = index.get(rows[i].path)
    if (at) at.push(i)
    else index.set(rows[i].path, [i])
  }
}
