// Applying batch starts, answers, rejections and progress events to the rows.
// Each function returns a new list; a changed row is a new object, an
// unchanged one keeps its identity so its rendering is reused.
import { pathKey } from '../../lib/shell'
import { fileName, isObject, type Row, type RowStatus } from './rows'

export type PathIndex = ReadonlyMap<string, readonly number[]>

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

/** A row sent to unmarking: its path when sent and the path handed to the native side. */
export interface UnmarkItem {
  path: string
  target: string
}

export interface Counter {
  done: number
  total: number
}

export const NO_RESULT = '后端未返回该文件的处理结果'
export const UNKNOWN_ERROR = '未知错误'

type Loose = Record<string, unknown>

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null)
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])

/** Replaces the rows at `path` (through the index) with patched copies; an unknown path is ignored. */
function patch(out: Row[], index: PathIndex, path: string, change: Partial<Row>): void {
  const at = index.get(path)
  if (!at) return
  for (const i of at) out[i] = { ...out[i], ...change }
}

/** Result records by a key of their path; of two with one key the later wins. */
function byKey(answer: unknown, key: (path: string) => string): Map<string, Loose> {
  const map = new Map<string, Loose>()
  if (!Array.isArray(answer)) return map
  for (const item of answer) {
    if (isObject(item) && typeof item.path === 'string') map.set(key(item.path), item)
  }
  return map
}

export function startMark(rows: readonly Row[], index: PathIndex, sent: readonly string[]): Row[] {
  const out = rows.slice()
  for (const path of sent) {
    patch(out, index, path, { status: 'processing', stage: null, error: null, note: null, outputPath: null })
  }
  return out
}

export function applyMarkResults(
  rows: readonly Row[],
  index: PathIndex,
  sent: readonly string[],
  answer: unknown,
): { rows: Row[]; summary: Summary } {
  const results = byKey(answer, (p) => p)
  const summary: Summary = { total: sent.length, success: 0, already: 0, failed: 0 }
  const out = rows.slice()
  for (const path of sent) {
    const r = results.get(path)
    if (!r) {
      summary.failed++
      patch(out, index, path, { status: 'failed', stage: null, error: NO_RESULT })
    } else if (r.status === 'success') {
      summary.success++
      const note = [r.remuxed === true ? '已无损转为 MP4' : null, text(r.note)].filter((x) => x !== null).join(' · ')
      patch(out, index, path, {
        status: 'success',
        stage: null,
        selected: false,
        subjects: textList(r.subjects),
        markerIds: textList(r.markerIds),
        outputPath: text(r.outputPath),
        note: note || null,
        error: null,
      })
    } else if (r.status === 'already_marked') {
      summary.already++
      patch(out, index, path, {
        status: 'pending',
        stage: null,
        selected: false,
        subjects: textList(r.subjects),
        markerIds: textList(r.markerIds),
        note: text(r.note),
        error: null,
      })
    } else {
      summary.failed++
      patch(out, index, path, { status: 'failed', stage: null, note: text(r.note), error: text(r.error) ?? UNKNOWN_ERROR })
    }
  }
  return { rows: out, summary }
}

/** Every sent row failed with the rejection's text. */
export function failAll(rows: readonly Row[], index: PathIndex, sent: readonly string[], error: string): Row[] {
  const out = rows.slice()
  for (const path of sent) patch(out, index, path, { status: 'failed', stage: null, error })
  return out
}

export function startUnmark(rows: readonly Row[], index: PathIndex, items: readonly UnmarkItem[]): Row[] {
  const out = rows.slice()
  // The marked copy's path stays: it is what is being cleaned.
  for (const item of items) patch(out, index, item.path, { status: 'processing', stage: null, error: null, note: null })
  return out
}

export function applyUnmarkResults(
  rows: readonly Row[],
  index: PathIndex,
  items: readonly UnmarkItem[],
  answer: unknown,
): { rows: Row[]; counts: UnmarkCounts } {
  const results = byKey(answer, pathKey)
  const counts: UnmarkCounts = { ok: 0, none: 0, failed: 0 }
  const out = rows.slice()
  for (const item of items) {
    const r = results.get(pathKey(item.target))
    if (!r) {
      counts.failed++
      patch(out, index, item.path, { status: 'failed', stage: null, error: NO_RESULT })
    } else if (r.status === 'success') {
      counts.ok++
      const path = text(r.outputPath) ?? item.target
      patch(out, index, item.path, {
        path,
        name: fileName(path),
        status: 'pending',
        stage: null,
        markerIds: [],
        subjects: [],
        outputPath: null,
        note: text(r.note) ?? '已移除标记',
        error: null,
        selected: false,
      })
    } else if (r.status === 'not_marked') {
      counts.none++
      patch(out, index, item.path, {
        status: 'pending',
        stage: null,
        markerIds: [],
        note: text(r.note) ?? '未检测到本工具写入的标记',
        error: null,
        selected: false,
      })
    } else {
      counts.failed++
      patch(out, index, item.path, { status: 'failed', stage: null, error: text(r.error) ?? UNKNOWN_ERROR })
    }
  }
  return { rows: out, counts }
}

const FINAL_STAGES: ReadonlyMap<string, RowStatus> = new Map([
  ['done', 'success'],
  ['failed', 'failed'],
  ['already_marked', 'pending'],
  ['not_marked', 'pending'],
])

/**
 * "mark-progress" events in their order of arrival. Returns the same list when
 * no row changed, so events for paths outside the list cost no rendering.
 */
export function applyProgress(
  rows: readonly Row[],
  index: PathIndex,
  counter: Counter,
  payloads: readonly unknown[],
): { rows: readonly Row[]; counter: Counter } {
  let { done, total } = counter
  let out: Row[] | null = null
  for (const payload of payloads) {
    if (!isObject(payload) || typeof payload.path !== 'string') continue
    if (typeof payload.total === 'number' && Number.isFinite(payload.total) && payload.total > 0) total = payload.total
    const stage = typeof payload.stage === 'string' ? payload.stage : null
    const final = stage !== null ? FINAL_STAGES.get(stage) : undefined
    if (final !== undefined) done = Math.min(done + 1, total)
    if (!index.has(payload.path)) continue
    out ??= rows.slice()
    patch(out, index, payload.path, final !== undefined ? { status: final, stage: null } : { status: 'processing', stage })
  }
  return { rows: out ?? rows, counter: { done, total } }
}
