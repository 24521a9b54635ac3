// Applying batch starts, answers, rejections and progress events to the rows.
// Each function returns a new list; a changed row is a new object, an
// unchanged one keeps its identity so its rendering is reused. Only the rows
// of the page's own batch (its members, by row id) take results and events.
import type { MarkProgress, MarkResult, UnmarkResult } from '../../lib/records'
import { fileName, pathKey } from '../../lib/paths'
import { patchAt, type PathIndex } from '../../lib/rows'
import type { Counter } from '../../composables/useBatchRun'
import type { Row, RowStatus } from './rows'

export interface Summary {
  total: number
  success: number
  already: number
  failed: number
}

export interface UnmarkCounts {
  ok: number
  none: number
  failed: number
}

/** One file sent to unmarking: its target and the rows that name it. */
export interface UnmarkItem {
  target: string
  ids: readonly number[]
}


/** The rows a batch started with, and the new list. */
export interface Started {
  rows: Row[]
  members: ReadonlySet<number>
}

export const NO_RESULT = '后端未返回该文件的处理结果'
export const UNKNOWN_ERROR = '未知错误'

/** Of two results with one key the later wins. */
function byKey<T extends { path: string }>(results: readonly T[], key: (path: string) => string): Map<string, T> {
  return new Map(results.map((r) => [key(r.path), r]))
}

export function startMark(rows: readonly Row[], index: PathIndex, sent: readonly string[]): Started {
  const out = rows.slice()
  const members = new Set<number>()
  for (const path of sent) {
    for (const i of index.get(path) ?? []) members.add(out[i].id)
    patchAt(out, index, path, { status: 'processing', stage: null, error: null, note: null, outputPath: null })
  }
  return { rows: out, members }
}

export function applyMarkResults(
  rows: readonly Row[],
  index: PathIndex,
  members: ReadonlySet<number>,
  sent: readonly string[],
  results: readonly MarkResult[],
): { rows: Row[]; summary: Summary } {
  const byPath = byKey(results, (p) => p)
  const summary: Summary = { total: sent.length, success: 0, already: 0, failed: 0 }
  const out = rows.slice()
  const patch = (path: string, change: Partial<Row>) => patchAt(out, index, path, change, members)
  for (const path of sent) {
    const r = byPath.get(path)
    if (!r) {
      summary.failed++
      patch(path, { status: 'failed', stage: null, error: NO_RESULT })
    } else if (r.status === 'success') {
      summary.success++
      const note = [r.remuxed ? '已无损转为 MP4' : null, r.note].filter((x) => x !== null).join(' · ')
      patch(path, {
        status: 'success',
        stage: null,
        selected: false,
        subjects: r.subjects,
        markerIds: r.markerIds,
        outputPath: r.outputPath,
        note: note || null,
        error: null,
      })
    } else if (r.status === 'already_marked') {
      summary.already++
      patch(path, {
        status: 'pending',
        stage: null,
        selected: false,
        subjects: r.subjects,
        markerIds: r.markerIds,
        note: r.note,
        error: null,
      })
    } else {
      summary.failed++
      patch(path, { status: 'failed', stage: null, note: r.note, error: r.error ?? UNKNOWN_ERROR })
    }
  }
  return { rows: out, summary }
}

/** Every row of the batch failed with the rejection's text. */
export function failMembers(rows: readonly Row[], members: ReadonlySet<number>, error: string): Row[] {
  return rows.map((row) => (members.has(row.id) ? { ...row, status: 'failed', stage: null, error } : row))
}

/**
 * The files to unmark: the rows' targets, one per path key in row order, each
 * with every row that names it (a marked row's copy may also be listed as a
 * row of its own).
 */
export function unmarkItems(list: readonly Row[], target: (row: Row) => string): UnmarkItem[] {
  const byKey = new Map<string, { target: string; ids: number[] }>()
  for (const row of list) {
    const t = target(row)
    const item = byKey.get(pathKey(t))
    if (item) item.ids.push(row.id)
    else byKey.set(pathKey(t), { target: t, ids: [row.id] })
  }
  return [...byKey.values()]
}

const membersOf = (items: readonly UnmarkItem[]) => new Set(items.flatMap((item) => item.ids))

export function startUnmark(rows: readonly Row[], items: readonly UnmarkItem[]): Started {
  const members = membersOf(items)
  // The marked copy's path stays: it is what is being cleaned.
  const out = rows.map((row) => (members.has(row.id) ? { ...row, status: 'processing' as const, stage: null, error: null, note: null } : row))
  return { rows: out, members }
}

export function applyUnmarkResults(
  rows: readonly Row[],
  items: readonly UnmarkItem[],
  results: readonly UnmarkResult[],
): { rows: Row[]; counts: UnmarkCounts } {
  const byPath = byKey(results, pathKey)
  const counts: UnmarkCounts = { ok: 0, none: 0, failed: 0 }
  const change = new Map<number, Partial<Row>>()
  for (const item of items) {
    const r = byPath.get(pathKey(item.target))
    let patch: Partial<Row>
    if (!r) {
      counts.failed++
      patch = { status: 'failed', stage: null, error: NO_RESULT }
    } else if (r.status === 'success') {
      counts.ok++
      const path = r.outputPath ?? item.target
      patch = {
        path,
        name: fileName(path),
        status: 'pending',
        stage: null,
        markerIds: [],
        subjects: [],
        outputPath: null,
        note: r.note ?? '已移除标记',
        error: null,
        selected: false,
      }
    } else if (r.status === 'not_marked') {
      counts.none++
      patch = { status: 'pending', stage: null, markerIds: [], note: r.note ?? '未检测到本工具写入的标记', error: null, selected: false }
    } else {
      counts.failed++
      patch = { status: 'failed', stage: null, error: r.error ?? UNKNOWN_ERROR }
    }
    for (const id of item.ids) change.set(id, patch)
  }
  const out = rows.map((row) => {
    const patch = change.get(row.id)
    return patch ? { ...row, ...patch } : row
  })
  return { rows: out, counts }
}

const FINAL_STAGES: ReadonlyMap<string, RowStatus> = new Map([
  ['done', 'success'],
  ['failed', 'failed'],
  ['already_marked', 'pending'],
  ['not_marked', 'pending'],
])

/**
 * "mark-progress" events of the running batch in their order of arrival; they
 * move only the batch's rows. Returns the same list when no row changed, so
 * events for paths outside the list cost no rendering.
 */
export function applyProgress(
  rows: readonly Row[],
  index: PathIndex,
  members: ReadonlySet<number>,
  counter: Counter,
  events: readonly MarkProgress[],
): { rows: readonly Row[]; counter: Counter } {
  let { done, total } = counter
  let out: Row[] | null = null
  for (const event of events) {
    if (event.total !== null) total = event.total
    const final = event.stage !== null ? FINAL_STAGES.get(event.stage) : undefined
    if (final !== undefined) done = Math.min(done + 1, total)
    if (!index.has(event.path)) continue
    out ??= rows.slice()
    patchAt(out, index, event.path, final !== undefined ? { status: final, stage: null } : { status: 'processing', stage: event.stage }, members)
  }
  return { rows: out ?? rows, counter: { done, total } }
}
