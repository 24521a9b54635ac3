// Rows of the transcode page: built from probe records, judged against the
// target, and what each row shows.
import { formatSize } from '../../lib/format'
import type { TranscodeProbeRecord } from '../../lib/records'
import { fileName } from '../../lib/paths'
import { newRowId, type Badge, type ListRow } from '../../lib/rows'
import { TARGET_SOURCE_CODEC, type Target } from './options'

export type RowStatus = 'pending' | 'processing' | 'success' | 'failed' | 'probe_error'

export interface Row extends ListRow {
  readonly name: string
  readonly size: number
  readonly durationSec: number | null
  readonly videoCodec: string | null
  readonly status: RowStatus
  readonly percent: number | null
  readonly outputPath: string | null
  readonly outputSize: number | null
  readonly note: string | null
  readonly error: string | null
  readonly selected: boolean
}

export function isTranscodable(row: Row, target: Target): boolean {
  return (row.status === 'pending' || row.status === 'failed') && row.videoCodec !== null &&
    row.videoCodec !== TARGET_SOURCE_CODEC[target]
}

export function isAtTarget(row: Row, target: Target): boolean {
  return row.status === 'pending' && !isTranscodable(row, target) && row.videoCodec === TARGET_SOURCE_CODEC[target]
}

export function buildRow(record: TranscodeProbeRecord, target: Target): Row {
  const row: Row = {
    id: newRowId(),
    path: record.path,
    name: record.name || fileName(record.path),
    size: record.size,
    durationSec: record.durationSec,
    videoCodec: record.videoCodec,
    status: record.error !== null ? 'probe_error' : 'pending',
    percent: null,
    outputPath: null,
    outputSize: null,
    note: null,
    error: record.error,
    selected: false,
  }
  return isTranscodable(row, target) ? { ...row, selected: true } : row
}


export function badgeOf(row: Row, target: Target): Badge {
  switch (row.status) {
    case 'processing':
      return { label: row.percent !== null ? `转码中 ${Math.floor(row.percent)}%` : '转码中…', cls: 'badge-accent badge-run', spin: true }
    case 'pending':
      return isAtTarget(row, target) ? { label: '已是目标编码', cls: 'badge-info', spin: false } : { label: '待处理', cls: '', spin: false }
    case 'success':
      return { label: '完成', cls: 'badge-ok', spin: false }
    case 'failed':
      return { label: '失败', cls: 'badge-err', spin: false }
    default:
      return { label: '探测失败', cls: 'badge-err', spin: false }
  }
}

/** "{size} → {output size}（{pct}%）", or empty without both sizes. */
export function sizeChange(size: number, outputSize: number | null): string {
  if (!(size > 0) || !outputSize) return ''
  const pct = Math.round(((outputSize - size) / size) * 100)
  return `${formatSize(size)} → ${formatSize(outputSize)}（${pct > 0 ? '+' : ''}${pct}%）`
}

export interface SubItem {
  kind: 'err' | 'ok' | 'mute'
  text: string
}

export function subItemsOf(row: Row): SubItem[] {
  const items: SubItem[] = []
  if ((row.status === 'probe_error' || row.status === 'failed') && row.error) items.push({ kind: 'err', text: row.error })
  if (row.status === 'success' && row.outputPath !== null) {
    items.push({ kind: 'ok', text: `✓ ${fileName(row.outputPath)}` })
    const change = sizeChange(row.size, row.outputSize)
    if (change) items.push({ kind: 'mute', text: change })
  }
  if (row.note && row.status !== 'success') items.push({ kind: 'mute', text: row.note })
  return items
}
