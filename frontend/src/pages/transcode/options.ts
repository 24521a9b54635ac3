// The transcode page's three options with their labels and tooltips, the
// choices kept in local storage, and the display names of video codecs.

export interface Choice<V extends string> {
  readonly value: V
  readonly label: string
  readonly tip: string
}

export type Target = 'h265' | 'h264'
export type Quality = 'high' | 'balanced' | 'compact'
export type Speed = 'fast' | 'medium' | 'slow'

export const TARGETS: readonly Choice<Target>[] = [
  { value: 'h265', label: 'H.265 (HEVC)', tip: '体积比 H.264 小约 30%~50%，新设备与主流平台均支持' },
  { value: 'h264', label: 'H.264 (AVC)', tip: '兼容性最好，几乎所有设备与平台都能播放' },
]
export const QUALITIES: readonly Choice<Quality>[] = [
  { value: 'high', label: '高画质', tip: '接近无损观感，体积较大' },
  { value: 'balanced', label: '平衡', tip: '画质与体积的推荐平衡点' },
  { value: 'compact', label: '高压缩', tip: '体积最小，画质略有下降' },
]
export const SPEEDS: readonly Choice<Speed>[] = [
  { value: 'fast', label: '快速', tip: '编码最快，同画质下体积略大' },
  { value: 'medium', label: '均衡', tip: '速度与压缩率的默认平衡' },
  { value: 'slow', label: '精细', tip: '编码更慢，同画质下体积更小' },
]

/** The codec name that a video already in the target's format carries. */
export const TARGET_SOURCE_CODEC: Readonly<Record<Target, string>> = { h265: 'hevc', h264: 'h264' }

export const labelOf = <V extends string>(choices: readonly Choice<V>[], value: V) =>
  choices.find((c) => c.value === value)?.label ?? value

export const STORAGE_TARGET = 'transcode_target'
export const STORAGE_QUALITY = 'transcode_quality'
export const STORAGE_SPEED = 'transcode_speed'

/** A stored choice, or the default when the stored text is not one of the option's values. */
export function readChoice<V extends string>(key: string, choices: readonly Choice<V>[], fallback: V): V {
  let stored: string | null = null
  try {
    stored = localStorage.getItem(key)
  } catch {
    // No storage: the default.
  }
  return choices.find((c) => c.value === stored)?.value ?? fallback
}

export function storeChoice(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    // A full or refused storage only loses the remembered choice.
  }
}

const CODEC_NAMES: ReadonlyMap<string, string> = new Map([
  ['h264', 'H.264'], ['hevc', 'H.265'], ['av1', 'AV1'], ['vp9', 'VP9'], ['vp8', 'VP8'],
  ['mpeg4', 'MPEG-4'], ['mpeg2video', 'MPEG-2'], ['mpeg1video', 'MPEG-1'], ['msmpeg4v3', 'MP4v3'], ['wmv3', 'WMV3'],
  ['wmv2', 'WMV2'], ['wmv1', 'WMV1'], ['mjpeg', 'MJPEG'], ['prores', 'ProRes'], ['theora', 'Theora'],
])

/** How a codec is shown; any other name upper-cased, none as "—". */
export function codecName(codec: string | null): string {
  if (codec === null) return '—'
  return CODEC_NAMES.get(codec) ?? codec.toUpperCase()
}
