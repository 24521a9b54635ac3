import { beforeEach, describe, expect, it } from 'vitest'
import { recordList, transcodeProbeRecord, transcodeProgress, transcodeResult } from '../../lib/records'
import { indexRows } from '../../lib/rows'
import { applyProgress, applyResults, failMembers, startBatch, NO_RESULT } from './apply'
import { codecName, readChoice, QUALITIES, SPEEDS, TARGETS } from './options'
import { badgeOf, buildRow, isAtTarget, isTranscodable, sizeChange, subItemsOf, type Row } from './rows'

const MiB = 1024 * 1024

const probe = (path: string, over: Record<string, unknown> = {}) =>
  recordList([{ path, name: path.slice(path.lastIndexOf('/') + 1), size: 100 * MiB, durationSec: 12, videoCodec: 'h264', audioCodec: 'aac', error: null, ...over }], transcodeProbeRecord)[0]

const row = (path: string, over: Partial<Row> = {}): Row => ({ ...buildRow(probe(path), 'h265'), ...over })

describe('rows', () => {
  it.each([
    // codec, status, target, transcodable, at target
    ['h264', 'pending', 'h265', true, false],
    ['hevc', 'pending', 'h265', false, true],
    ['hevc', 'pending', 'h264', true, false],
    ['h264', 'pending', 'h264', false, true],
    ['vp9', 'failed', 'h265', true, false],
    [null, 'pending', 'h265', false, false],
    ['h264', 'success', 'h265', false, false],
    ['h264', 'probe_error', 'h265', false, false],
    ['hevc', 'failed', 'h265', false, false],
  ] as const)('%s %s to %s', (videoCodec, status, target, transcodable, atTarget) => {
    const r = row('/v/a.mp4', { videoCodec, status })
    expect(isTranscodable(r, target)).toBe(transcodable)
    expect(isAtTarget(r, target)).toBe(atTarget)
  })

  it('builds a row from its record, ticked when transcodable', () => {
    expect(buildRow(probe('/v/a.mp4'), 'h265')).toMatchObject({ status: 'pending', selected: true, videoCodec: 'h264', percent: null })
    expect(buildRow(probe('/v/b.mp4', { videoCodec: 'hevc' }), 'h265')).toMatchObject({ selected: false })
    expect(buildRow(probe('/v/a\\c.mkv', { name: '', videoCodec: '' }), 'h265')).toMatchObject({ name: 'a\\c.mkv', videoCodec: null, selected: false })
    expect(buildRow(probe('/v/d.mp4', { error: '未找到视频流（不是有效的视频文件）' }), 'h265'))
      .toMatchObject({ status: 'probe_error', selected: false, error: '未找到视频流（不是有效的视频文件）' })
  })

  it.each([
    [{ status: 'processing', percent: 42.7 }, '转码中 42%', 'badge-accent badge-run'],
    [{ status: 'processing', percent: null }, '转码中…', 'badge-accent badge-run'],
    [{ status: 'pending', videoCodec: 'hevc' }, '已是目标编码', 'badge-info'],
    [{ status: 'pending' }, '待处理', ''],
    [{ status: 'success' }, '完成', 'badge-ok'],
    [{ status: 'failed' }, '失败', 'badge-err'],
    [{ status: 'probe_error' }, '探测失败', 'badge-err'],
  ] as const)('badge %j', (over, label, cls) => {
    expect(badgeOf(row('/v/a.mp4', over), 'h265')).toMatchObject({ label, cls })
  })

  it.each([
    [100 * MiB, 60 * MiB, '100.0 MB → 60.0 MB（-40%）'],
    [100 * MiB, 100 * MiB, '100.0 MB → 100.0 MB（0%）'],
    [100 * MiB, 125 * MiB, '100.0 MB → 125.0 MB（+25%）'],
    [0, 60 * MiB, ''],
    [100 * MiB, null, ''],
    [100 * MiB, 0, ''],
  ])('size change %d → %s', (size, output, text) => {
    expect(sizeChange(size, output)).toBe(text)
  })

  it.each([
    [{ status: 'probe_error', error: 'e1' }, [['err', 'e1']]],
    [{ status: 'failed', error: 'e2', note: 'n' }, [['err', 'e2'], ['mute', 'n']]],
    [{ status: 'success', outputPath: '/v/a_h265.mp4', outputSize: 60 * MiB, note: 'kept' }, [['ok', '✓ a_h265.mp4'], ['mute', '100.0 MB → 60.0 MB（-40%）']]],
    [{ status: 'success', outputPath: '/v/a\\b_h265.mp4', outputSize: 60 * MiB, note: null }, [['ok', '✓ a\\b_h265.mp4'], ['mute', '100.0 MB → 60.0 MB（-40%）']]],
    [{ status: 'pending', note: '已取消' }, [['mute', '已取消']]],
  ] as const)('sub-line %j', (over, items) => {
    expect(subItemsOf(row('/v/a.mp4', over)).map((i) => [i.kind, i.text])).toEqual(items)
  })

  it.each([
    ['h264', 'H.264'], ['hevc', 'H.265'], ['mpeg2video', 'MPEG-2'], ['msmpeg4v3', 'MP4v3'], ['prores', 'ProRes'], ['dnxhd', 'DNXHD'], [null, '—'],
  ])('codec %s shows as %s', (codec, shown) => expect(codecName(codec)).toBe(shown))
})

describe('stored options', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    ['transcode_target', TARGETS, 'h265', 'h264', 'h264'],
    ['transcode_target', TARGETS, 'h265', 'av1', 'h265'],
    ['transcode_quality', QUALITIES, 'balanced', 'compact', 'compact'],
    ['transcode_quality', QUALITIES, 'balanced', 'best', 'balanced'],
    ['transcode_speed', SPEEDS, 'medium', 'slow', 'slow'],
    ['transcode_speed', SPEEDS, 'medium', '', 'medium'],
  ] as const)('%s stored %j', (key, choices, fallback, stored, want) => {
    localStorage.setItem(key, stored)
    expect(readChoice(key, choices, fallback)).toBe(want)
  })
})

const results = (answer: unknown) => recordList(answer, transcodeResult)
const events = (...payloads: unknown[]) => payloads.map((p) => transcodeProgress(p)!)

describe('a batch', () => {
  const two = () => {
    const rows = [row('/v/a.mp4'), row('/v/b.mp4'), row('/v/c.mp4')]
    const index = indexRows(rows)
    const started = startBatch(rows, index, ['/v/a.mp4', '/v/b.mp4'])
    return { rows: started.rows, index, members: started.members }
  }

  it('starts the sent rows afresh and leaves the others', () => {
    const { rows } = two()
    expect(rows.map((r) => r.status)).toEqual(['processing', 'processing', 'pending'])
  })

  it.each([
    ['success', { status: 'success', outputPath: '/v/a_h265.mp4', outputSize: 5, sourceCodec: 'h264', note: 'n' },
      { status: 'success', selected: false, outputPath: '/v/a_h265.mp4', outputSize: 5, note: 'n', error: null }, 'success'],
    ['skipped', { status: 'skipped', sourceCodec: 'hevc', note: null },
      { status: 'pending', selected: false, note: '已是目标编码，无需转换', videoCodec: 'hevc' }, 'skipped'],
    ['cancelled keeps the tick', { status: 'cancelled', note: null }, { status: 'pending', selected: true, note: '已取消' }, 'cancelled'],
    ['failed', { status: 'failed', error: 'ffmpeg 转码失败：x' }, { status: 'failed', error: 'ffmpeg 转码失败：x' }, 'failed'],
    ['failed without a text', { status: 'failed' }, { status: 'failed', error: '未知错误' }, 'failed'],
    ['an unknown status', { status: 'exploded' }, { status: 'failed', error: '未知错误' }, 'failed'],
  ])('%s', (_, result, want, counted) => {
    const { rows, index, members } = two()
    const applied = applyResults(rows, index, members, ['/v/a.mp4'], results([{ path: '/v/a.mp4', ...result }]))
    expect(applied.rows[0]).toMatchObject({ percent: null, ...want })
    expect(applied.summary).toEqual({ total: 1, success: 0, skipped: 0, cancelled: 0, failed: 0, [counted]: 1 })
  })

  it('fails a sent row without a result, and gives results only to the batch\'s rows', () => {
    const { rows, index, members } = two()
    const applied = applyResults(rows, index, members, ['/v/a.mp4', '/v/b.mp4', '/v/c.mp4'], results([{ path: '/v/c.mp4', status: 'success' }]))
    expect(applied.rows.map((r) => [r.status, r.error])).toEqual([['failed', NO_RESULT], ['failed', NO_RESULT], ['pending', null]])
    expect(applied.summary.failed).toBe(2)
  })

  it('fails every row of the batch on a rejection', () => {
    const { rows, members } = two()
    expect(failMembers(rows, members, '已有转码任务在运行').map((r) => r.status)).toEqual(['failed', 'failed', 'pending'])
  })

  it.each([
    ['encoding with a percent', { path: '/v/a.mp4', total: 2, stage: 'encoding', percent: 42.7 }, { status: 'processing', percent: 42.7 }, { done: 0, total: 2 }],
    ['encoding without one', { path: '/v/a.mp4', total: 2, stage: 'encoding', percent: null }, { status: 'processing', percent: null }, { done: 0, total: 2 }],
    ['done', { path: '/v/a.mp4', total: 2, stage: 'done', percent: 100 }, { status: 'success', percent: null }, { done: 1, total: 2 }],
    ['skipped', { path: '/v/a.mp4', total: 2, stage: 'skipped' }, { status: 'pending' }, { done: 1, total: 2 }],
    ['cancelled', { path: '/v/a.mp4', total: 2, stage: 'cancelled' }, { status: 'pending' }, { done: 1, total: 2 }],
    ['failed', { path: '/v/a.mp4', total: 2, stage: 'failed' }, { status: 'failed' }, { done: 1, total: 2 }],
    ['an unknown stage changes no row', { path: '/v/a.mp4', total: 3, stage: 'muxing' }, { status: 'processing', percent: null }, { done: 0, total: 3 }],
  ])('progress: %s', (_, payload, want, counter) => {
    const { rows, index, members } = two()
    const out = applyProgress(rows, index, members, { done: 0, total: 2 }, events(payload))
    expect(out.rows[0]).toMatchObject(want)
    expect(out.counter).toEqual(counter)
  })

  it('never counts past the total and moves no row outside the batch', () => {
    const { rows, index, members } = two()
    const out = applyProgress(rows, index, members, { done: 0, total: 2 }, events(
      { path: '/v/a.mp4', total: 2, stage: 'done' },
      { path: '/v/b.mp4', total: 2, stage: 'done' },
      { path: '/v/c.mp4', total: 2, stage: 'encoding', percent: 10 },
      { path: '/v/c.mp4', total: 2, stage: 'done' },
    ))
    expect(out.counter).toEqual({ done: 2, total: 2 })
    expect(out.rows[2]).toBe(rows[2])
  })
})
