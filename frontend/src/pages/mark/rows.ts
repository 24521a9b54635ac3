// Rows of the mark page: built from probe records, judged by the predicates,
// updated only by replacing a row object (the list renders rows by identity).
import type { ProbeRecord } from '../../lib/records'
import { fileName } from '../../lib/paths'
import { newRowId, type ListRow } from '../../lib/rows'

export type RowStatus = 'pending' | 'processing' | 'success' | 'failed' | 'unsupported' | 'probe_error'

export interface Row extends ListRow {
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

/** What the predicates need beyond the row itself. */
export interface RowContext {
  readonly selection: readonly string[]
  readonly remuxEffective: boolean
}

/** A row from one probe record, selected when it can be marked. */
export function buildRow(record: ProbeRecord, ctx: RowContext): Row {
  const { path, category, error } = record
  const status: RowStatus = error !== null ? 'probe_error' : category === 'unsupported' ? 'unsupported' : 'pending'
  const row: Row = {
    id: newRowId(),
    path,
    name: record.name || fileName(path),
    size: record.size,
    fileType: record.fileType,
    durationSec: record.durationSec,
    mediaKind: record.mediaKind,
    subjects: record.subjects,
    markerIds: record.markerIds,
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
