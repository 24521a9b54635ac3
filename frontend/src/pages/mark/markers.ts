// The markers the page offers, the rules of their selection and the three
// choices that outlive the page in local storage.
import type { AppInfo, Marker } from '../../lib/shell'

export const FALLBACK_MARKER: Marker = Object.freeze({
  id: 'synthetic-performer',
  field: 'subject',
  value: 'contains-synthetic-performer',
  label: '合成人物披露（Amazon 要求）',
  description: 'Amazon 官方合规要求：图片 / 视频中出现照片级逼真的 AI 生成人物时，必须在 XMP dc:subject 写入该关键词。',
  defaultOn: true,
})

const FALLBACK_LIST: readonly Marker[] = Object.freeze([FALLBACK_MARKER])

/** The catalogue from the app info, or the built-in entry before it arrives or when it is empty. */
export function pageMarkers(info: AppInfo | null | undefined): readonly Marker[] {
  const list = info?.markers
  return Array.isArray(list) && list.length > 0 ? list : FALLBACK_LIST
}

/** The label up to the first full-width opening parenthesis. */
export function shortLabel(label: string): string {
  const cut = label.indexOf('（')
  return cut >= 0 ? label.slice(0, cut) : label
}

/** Short labels of marker ids; an id outside the catalogue shows as itself. */
export function markerLabels(ids: readonly string[], markers: readonly Marker[]): string {
  return ids.map((id) => {
    const m = markers.find((x) => x.id === id)
    return m ? shortLabel(m.label) : id
  }).join('、')
}

/** The code chip of the help panel. */
export function markerChip(marker: Marker): string {
  if (marker.field === 'digitalSourceType') {
    return `XMP DigitalSourceType = …/${marker.value.slice(marker.value.lastIndexOf('/') + 1)}`
  }
  return `XMP dc:subject = ${marker.value}`
}

/** The selection after the marker list is known or changed. */
export function settleSelection(selection: readonly string[], markers: readonly Marker[]): string[] {
  if (markers.length === 1) return [markers[0].id]
  const byId = new Map(markers.map((m) => [m.id, m]))
  let sourceTypeSeen = false
  const kept = selection.filter((id) => {
    const m = byId.get(id)
    if (!m) return false
    if (m.field !== 'digitalSourceType') return true
    // A file carries one digital source type: only the first selected stays.
    if (sourceTypeSeen) return false
    sourceTypeSeen = true
    return true
  })
  return kept.length > 0 ? kept : markers.filter((m) => m.defaultOn).map((m) => m.id)
}

/** The selection after the user ticks or unticks one marker. */
export function toggleMarker(selection: readonly string[], id: string, markers: readonly Marker[]): string[] {
  if (selection.includes(id)) return selection.filter((x) => x !== id)
  const marker = markers.find((m) => m.id === id)
  if (marker?.field === 'digitalSourceType') {
    const sourceTypes = new Set(markers.filter((m) => m.field === 'digitalSourceType').map((m) => m.id))
    return [...selection.filter((x) => !sourceTypes.has(x)), id]
  }
  return [...selection, id]
}

export const STORAGE_OVERWRITE_SOURCE = 'mark_overwrite_source'
export const STORAGE_OVERWRITE_RENAME = 'mark_overwrite_rename'
export const STORAGE_SELECTED_MARKERS = 'mark_selected_markers'

function read(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    // A full or refused storage only loses the remembered choice.
  }
}

export interface StoredChoices {
  overwriteSource: boolean
  renameOverwrite: boolean
  selection: string[]
}

export function readStoredChoices(): StoredChoices {
  let selection: string[] = []
  try {
    const parsed: unknown = JSON.parse(read(STORAGE_SELECTED_MARKERS) ?? '')
    if (Array.isArray(parsed)) selection = parsed.filter((x): x is string => typeof x === 'string')
  } catch {
    // Not JSON: an empty selection, which the marker rule fills.
  }
  return {
    overwriteSource: read(STORAGE_OVERWRITE_SOURCE) === '1',
    renameOverwrite: read(STORAGE_OVERWRITE_RENAME) === '1',
    selection,
  }
}

export const storeFlag = (key: string, on: boolean) => write(key, on ? '1' : '0')
export const storeSelection = (selection: readonly string[]) => write(STORAGE_SELECTED_MARKERS, JSON.stringify(selection))
