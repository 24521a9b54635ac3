// What a row of the list shows: its status badge and the items of its sub-line.
import type { Marker } from '../../lib/shell'
import { markerLabels } from './markers'
import { fileName } from '../../lib/paths'
import type { Badge } from '../../lib/rows'
import { hasSelection, type Row } from './rows'

const STAGE_LABELS: ReadonlyMap<string, string> = new Map([['remuxing', '转换中'], ['writing', '写入中'], ['verifying', '校验中']])

export interface SubItem {
  kind: 'warn' | 'info' | 'mute' | 'err' | 'ok'
  text: string
  badge?: boolean
}


export function badgeOf(row: Row, selection: readonly string[]): Badge {
  switch (row.status) {
    case 'processing':
      return { label: (row.stage !== null ? STAGE_LABELS.get(row.stage) : undefined) ?? '处理中', cls: 'badge-accent badge-run', spin: true }
    case 'pending':
      return hasSelection(row, selection)
        ? { label: '已含所选标记', cls: 'badge-info', spin: false }
        : { label: '待处理', cls: '', spin: false }
    case 'success':
      return { label: '完成', cls: 'badge-ok', spin: false }
    case 'failed':
      return { label: '失败', cls: 'badge-err', spin: false }
    case 'unsupported':
      return { label: '不支持', cls: 'badge-mute', spin: false }
    default:
      return { label: '探测失败', cls: 'badge-err', spin: false }
  }
}

export function subItemsOf(row: Row, remuxEffective: boolean, ffmpegOk: boolean, markers: readonly Marker[]): SubItem[] {
  const items: SubItem[] = []
  if (row.category === 'remux' && row.status !== 'success') {
    items.push({ kind: 'warn', text: '需转MP4', badge: true })
    if (!remuxEffective) {
      items.push({ kind: 'mute', text: ffmpegOk ? '未开启「无损转为 MP4」，该文件暂不可处理' : 'ffmpeg 不可用，该文件无法处理' })
    }
  }
  if (row.markerIds.length > 0 && row.status !== 'success') {
    items.push({ kind: 'info', text: `已含：${markerLabels(row.markerIds, markers)}`, badge: true })
  }
  if (row.status === 'probe_error' && row.error) items.push({ kind: 'err', text: row.error })
  if (row.status === 'unsupported') items.push({ kind: 'mute', text: '该文件类型不支持写入 XMP 标记' })
  if (row.status === 'success' && row.outputPath !== null) items.push({ kind: 'ok', text: `✓ ${fileName(row.outputPath)}` })
  if (row.status === 'failed' && row.error) items.push({ kind: 'err', text: row.error })
  if (row.note) items.push({ kind: 'mute', text: row.note })
  return items
}
