// The records the native commands answer with and their events carry, read
// once at the bridge: an answer that is not a list counts as empty, an item
// that is not an object with a text `path` is left out, and every other field
// takes its type (a missing or wrong value reads as absent). Pages then work
// on these types and never on `unknown`.

type Loose = Record<string, unknown>

export const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v)

/** A non-empty text, else null. */
export const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null)
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])
const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)
const anyText = (v: unknown): string => (typeof v === 'string' ? v : '')

export type MediaKind = 'video' | 'image' | 'unknown'

const mediaKind = (v: unknown): MediaKind => (v === 'video' || v === 'image' ? v : 'unknown')

export interface ProbeRecord {
  path: string
  name: string
  size: number
  fileType: string | null
  durationSec: number | null
  subjects: string[]
  digitalSourceType: string | null
  markerIds: string[]
  /** "direct", "remux" or "unsupported"; anything else reads as "unsupported". */
  category: string
  mediaKind: MediaKind
  error: string | null
}

export interface MarkResult {
  path: string
  status: string
  outputPath: string | null
  subjects: string[]
  markerIds: string[]
  remuxed: boolean
  note: string | null
  error: string | null
}

export interface UnmarkResult {
  path: string
  status: string
  outputPath: string | null
  removedMarkerIds: string[]
  note: string | null
  error: string | null
}

export interface KeywordGroup {
  source: string
  values: string[]
}

export interface TagEntry {
  group: string
  name: string
  value: string
}

export interface InspectRecord {
  path: string
  name: string
  size: number
  fileType: string | null
  mediaKind: MediaKind
  keywordGroups: KeywordGroup[]
  hasMarkKeyword: boolean
  tagCount: number
  allTags: TagEntry[]
  error: string | null
}

export interface TranscodeProbeRecord {
  path: string
  name: string
  size: number
  durationSec: number | null
  videoCodec: string | null
  audioCodec: string | null
  error: string | null
}

export interface TranscodeResult {
  path: string
  status: string
  outputPath: string | null
  outputSize: number | null
  sourceCodec: string | null
  note: string | null
  error: string | null
}

export interface MarkProgress {
  path: string
  /** A finite number above 0, else null. */
  total: number | null
  stage: string | null
}

export interface TranscodeProgress extends MarkProgress {
  percent: number | null
}

type WithPath = Loose & { path: string }

const hasPath = (v: unknown): v is WithPath => isObject(v) && typeof v.path === 'string'

/** The items of an answer, each read by `read`; an answer that is not a list reads as empty. */
export function recordList<T>(answer: unknown, read: (item: WithPath) => T): T[] {
  if (!Array.isArray(answer)) return []
  const out: T[] = []
  for (const item of answer) if (hasPath(item)) out.push(read(item))
  return out
}

const CATEGORIES = new Set(['direct', 'remux', 'unsupported'])

export const probeRecord = (r: WithPath): ProbeRecord => ({
  path: r.path,
  name: anyText(r.name),
  size: finite(r.size) ?? 0,
  fileType: text(r.fileType),
  durationSec: finite(r.durationSec),
  subjects: textList(r.subjects),
  digitalSourceType: text(r.digitalSourceType),
  markerIds: textList(r.markerIds),
  category: typeof r.category === 'string' && CATEGORIES.has(r.category) ? r.category : 'unsupported',
  mediaKind: mediaKind(r.mediaKind),
  error: text(r.error),
})

export const markResult = (r: WithPath): MarkResult => ({
  path: r.path,
  status: anyText(r.status),
  outputPath: text(r.outputPath),
  subjects: textList(r.subjects),
  markerIds: textList(r.markerIds),
  remuxed: r.remuxed === true,
  note: text(r.note),
  error: text(r.error),
})

export const unmarkResult = (r: WithPath): UnmarkResult => ({
  path: r.path,
  status: anyText(r.status),
  outputPath: text(r.outputPath),
  removedMarkerIds: textList(r.removedMarkerIds),
  note: text(r.note),
  error: text(r.error),
})

// A tag value read from a file may be a number or a flag in other builds: compared as text.
const tagValue = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v))

// Files carry thousands of tags: entries already of the right shape are kept as they are.
function tagEntries(v: unknown): TagEntry[] {
  if (!Array.isArray(v)) return []
  const out: TagEntry[] = []
  for (const t of v) {
    if (!isObject(t)) continue
    if (typeof t.group === 'string' && typeof t.name === 'string' && typeof t.value === 'string') out.push(t as unknown as TagEntry)
    else out.push({ group: anyText(t.group), name: anyText(t.name), value: tagValue(t.value) })
  }
  return out
}

export const inspectRecord = (r: WithPath): InspectRecord => ({
  path: r.path,
  name: anyText(r.name),
  size: finite(r.size) ?? 0,
  fileType: text(r.fileType),
  mediaKind: mediaKind(r.mediaKind),
  keywordGroups: Array.isArray(r.keywordGroups)
    ? r.keywordGroups.filter(isObject).map((g) => ({ source: anyText(g.source), values: textList(g.values) }))
    : [],
  hasMarkKeyword: r.hasMarkKeyword === true,
  tagCount: finite(r.tagCount) ?? 0,
  allTags: tagEntries(r.allTags),
  error: text(r.error),
})

export const transcodeProbeRecord = (r: WithPath): TranscodeProbeRecord => ({
  path: r.path,
  name: anyText(r.name),
  size: finite(r.size) ?? 0,
  durationSec: finite(r.durationSec),
  videoCodec: text(r.videoCodec),
  audioCodec: text(r.audioCodec),
  error: text(r.error),
})

export const transcodeResult = (r: WithPath): TranscodeResult => ({
  path: r.path,
  status: anyText(r.status),
  outputPath: text(r.outputPath),
  outputSize: finite(r.outputSize),
  sourceCodec: text(r.sourceCodec),
  note: text(r.note),
  error: text(r.error),
})

const positive = (v: unknown): number | null => {
  const n = finite(v)
  return n !== null && n > 0 ? n : null
}

/** A progress payload, or null when it is missing or lacks a text `path`. */
export function markProgress(payload: unknown): MarkProgress | null {
  if (!hasPath(payload)) return null
  return { path: payload.path, total: positive(payload.total), stage: typeof payload.stage === 'string' ? payload.stage : null }
}

export function transcodeProgress(payload: unknown): TranscodeProgress | null {
  const base = markProgress(payload)
  return base && { ...base, percent: finite((payload as Loose).percent) }
}
