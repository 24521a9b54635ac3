// Small builders of probe records and rows for the mark page's tests.
import type { Row } from './rows'

export const KEYWORD_MARKER = 'synthetic-performer'

export function probeRecord(path: string, over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    path,
    name: path.slice(path.lastIndexOf('/') + 1),
    size: 1000,
    fileType: 'JPEG',
    durationSec: null,
    subjects: [],
    digitalSourceType: null,
    markerIds: [],
    category: 'direct',
    mediaKind: 'image',
    error: null,
    ...over,
  }
}

let id = 100000

export function row(path: string, over: Partial<Row> = {}): Row {
  return {
    id: id++,
    path,
    name: path.slice(path.lastIndexOf('/') + 1),
    size: 1000,
    fileType: 'JPEG',
    durationSec: null,
    mediaKind: 'image',
    subjects: [],
    markerIds: [],
    category: 'direct',
    status: 'pending',
    stage: null,
    outputPath: null,
    note: null,
    error: null,
    selected: false,
    ...over,
  }
}
