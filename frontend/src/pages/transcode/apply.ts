// Applying a transcode batch's start, answer, rejection and progress events
// to the rows. Each function returns a new list; a changed row is a new
// object. Only the rows of the page's own batch (its members) change.
import type { TranscodeProgress, TranscodeResult } from '../../lib/records'
import { patchAt, type PathIndex } from '../../lib/rows'
import type { Counter } from '../../composables/useBatchRun'
import type { Row, RowStatus } from './rows'

export interface Summary {
  total: number
  success: number
  skipped: number
  cancelled: number
  failed: number
}


export const NO_RESULT = '后端未返回该文件的处理结果'
export const UNKNOWN_ERROR = '未知错误'

export function startBatch(rows: readonly Row[], index: PathIndex, sent: readonly string[]): { rows: Row[]; members: ReadonlySet<number> } {
  const out = rows.slice()
  const members = new Set<number>()
  for (const path of sent) {
    for (const i of index.get(path) ?? []) members.add(out[i].id)
    patchAt(out, index, path, { status: 'processing', percent: null, error: null, note: null, outputPath: null, outputSize: null })
  }
  return { rows: out, members }
}

export function applyResults(
  rows: readonly Row[],
  index: PathIndex,
  members: ReadonlySet<number>,
  sent: readonly string[],
  results: readonly TranscodeResult[],
): { rows: Row[]; summary: Summary } {
  const byPath = new Map(results.map((r) => [r.path, r]))
  const summary: Summary = { total: sent.length, success: 0, skipped: 0, cancelled: 0, failed: 0 }
  const out = rows.slice()
  for (const path of sent) {
    const r = byPath.get(path)
    let change: Partial<Row>
    if (!r) {
      summary.failed++
      change = { status: 'failed', error: NO_RESULT }
    } else if (r.status === 'success') {
      summary.success++
      change = { status: 'success', selected: false, outputPath: r.outputPath, outputSize: r.outputSize, note: r.note, error: null }
    } else if (r.status === 'skipped') {
      summary.skipped++
      change = { status: 'pending', selected: false, note: r.note ?? '已是目标编码，无需转换', error: null }
    } else if (r.status === 'cancelled') {
      summary.cancelled++
      change = { status: 'pending', note: r.note ?? '已取消', error: null }
    } else {
      summary.failed++
      change = { status: 'failed', error: r.error ?? UNKNOWN_ERROR }
    }
    patchAt(out, index, path, { percent: null, ...(r?.sourceCodec ? { videoCodec: r.sourceCodec } : {}), ...change }, members)
  }
  return { rows: out, summary }
}

export function failMembers(rows: readonly Row[], members: ReadonlySet<number>, error: string): Row[] {
  return rows.map((row) => (members.has(row.id) ? { ...row, status: 'failed', percent: null, error } : row))
}

const FINAL_STAGES: ReadonlyMap<string, RowStatus> = new Map([
  ['done', 'success'],
  ['failed', 'failed'],
  ['skipped', 'pending'],
  ['cancelled', 'pending'],
])

/** "transcode-progress" events of the running batch in their order of arrival. */
export function applyProgress(
  rows: readonly Row[],
  index: PathIndex,
  members: ReadonlySet<number>,
  counter: Counter,
  events: readonly TranscodeProgress[],
): { rows: readonly Row[]; counter: Counter } {
  let { done, total } = counter
  let out: Row[] | null = null
  for (const event of events) {
    if (event.total !== null) total = event.total
    let change: Partial<Row>
    if (event.stage === 'encoding') {
      change = { status: 'processing', percent: event.percent }
    } else {
      const final = event.stage !== null ? FINAL_STAGES.get(event.stage) : undefined
      if (final === undefined) continue
      done = Math.min(done + 1, total)
      change = { status: final, percent: null }
    }
    if (!index.has(event.path)) continue
    out ??= rows.slice()
    patchAt(out, index, event.path, change, members)
  }
  return { rows: out ?? rows, counter: { done, total } }
}
