import { describe, expect, it } from 'vitest'
import { inspectRecord, markProgress, probeRecord, recordList, transcodeProgress, transcodeResult } from './records'

describe('recordList', () => {
  it.each([
    ['not a list', { path: '/a' }, []],
    ['null', null, []],
    ['items without a text path left out', [null, 'text', [], { name: 'x' }, { path: 3 }, { path: '/a' }], ['/a']],
  ])('%s', (_, answer, paths) => {
    expect(recordList(answer, probeRecord).map((r) => r.path)).toEqual(paths)
  })
})

describe('record fields', () => {
  it('reads what a probe record lacks or holds wrongly as absent', () => {
    const [r] = recordList([{ path: 'C:\\媒体\\清单 1.mp4', name: '', category: 'weird', subjects: 'x', markerIds: null, size: '5' }], probeRecord)
    expect(r).toMatchObject({ name: '', size: 0, category: 'unsupported', mediaKind: 'unknown', subjects: [], markerIds: [], fileType: null, durationSec: null, error: null })
  })

  it('keeps tag entries of an inspect record in order, their values as text', () => {
    const [r] = recordList([{
      path: '/a.jpg',
      keywordGroups: [{ source: 'XMP-dc:Subject', values: ['k', 3] }, 'x'],
      allTags: [{ group: 'EXIF', name: 'ISO', value: 100 }, { name: 'N', value: null }, 7],
      hasMarkKeyword: 'yes',
      tagCount: 2,
    }], inspectRecord)
    expect(r.keywordGroups).toEqual([{ source: 'XMP-dc:Subject', values: ['k'] }])
    expect(r.allTags).toEqual([{ group: 'EXIF', name: 'ISO', value: '100' }, { group: '', name: 'N', value: '' }])
    expect(r.hasMarkKeyword).toBe(false)
  })

  it('reads a transcode result with its sizes', () => {
    const [r] = recordList([{ path: '/a.mp4', status: 'success', outputSize: 12, sourceCodec: '', note: 3 }], transcodeResult)
    expect(r).toEqual({ path: '/a.mp4', status: 'success', outputPath: null, outputSize: 12, sourceCodec: null, note: null, error: null })
  })
})

describe('progress payloads', () => {
  it.each([null, 'x', {}, { path: 7, stage: 'done' }])('ignores a payload without a text path: %j', (payload) => {
    expect(markProgress(payload)).toBeNull()
    expect(transcodeProgress(payload)).toBeNull()
  })

  it.each([
    [{ path: '/a', total: 3, stage: 'done' }, { path: '/a', total: 3, stage: 'done' }],
    [{ path: '/a', total: 0, stage: 5 }, { path: '/a', total: null, stage: null }],
    [{ path: '/a', total: '9' }, { path: '/a', total: null, stage: null }],
    [{ path: '/a', total: Infinity, stage: 'x' }, { path: '/a', total: null, stage: 'x' }],
  ])('%j', (payload, want) => {
    expect(markProgress(payload)).toEqual(want)
  })

  it.each([[42.7, 42.7], [null, null], ['5', null], [NaN, null]])('percent %j', (percent, want) => {
    expect(transcodeProgress({ path: '/a', stage: 'encoding', percent })?.percent).toBe(want)
  })
})
