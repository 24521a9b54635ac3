import { describe, expect, it } from 'vitest'
import { probeRecord, row, KEYWORD_MARKER } from './fixtures'
import { probeRecord as decode } from '../../lib/records'
import { buildRow, isMarkable, isUnmarkable, unmarkTarget, type RowContext } from './rows'

const build = (record: Record<string, unknown>, ctx: RowContext) => buildRow(decode(record as { path: string }), ctx)

const on: RowContext = { selection: [KEYWORD_MARKER], remuxEffective: true }
const remuxOff: RowContext = { selection: [KEYWORD_MARKER], remuxEffective: false }
const none: RowContext = { selection: [], remuxEffective: true }

describe('buildRow', () => {
  it.each([
    ['a readable direct file', {}, 'pending', true],
    ['a probe error', { error: '读取失败' }, 'probe_error', false],
    ['an unsupported container', { category: 'unsupported' }, 'unsupported', false],
    ['a probe error wins over unsupported', { category: 'unsupported', error: 'x' }, 'probe_error', false],
    ['a file that already carries the selection', { markerIds: [KEYWORD_MARKER] }, 'pending', false],
  ])('%s', (_, over, status, selected) => {
    const r = build(probeRecord('/m/a.jpg', over), on)!
    expect(r.status).toBe(status)
    expect(r.selected).toBe(selected)
  })

  it('selects a remux file only while remux is effective', () => {
    expect(build(probeRecord('/m/v.mkv', { category: 'remux' }), on).selected).toBe(true)
    expect(build(probeRecord('/m/v.mkv', { category: 'remux' }), remuxOff).selected).toBe(false)
  })

  it('fills what a record lacks', () => {
    const r = build({ path: '/媒体/清单\\1.mp4', name: '', category: 'direct', subjects: 'x', markerIds: null }, on)
    expect(r).toMatchObject({ name: '清单\\1.mp4', mediaKind: 'unknown', subjects: [], markerIds: [], fileType: null, durationSec: null, error: null })
  })
})

describe('predicates', () => {
  it.each([
    // label, row fields, context, markable, unmarkable, target
    ['pending plain', {}, on, true, false, '/m/a.jpg'],
    ['failed plain', { status: 'failed' as const }, on, true, false, '/m/a.jpg'],
    ['pending with the selection', { markerIds: [KEYWORD_MARKER] }, on, false, true, '/m/a.jpg'],
    ['pending with the marker but nothing selected', { markerIds: [KEYWORD_MARKER] }, none, true, true, '/m/a.jpg'],
    ['processing', { status: 'processing' as const, markerIds: [KEYWORD_MARKER] }, on, false, false, '/m/a.jpg'],
    ['success with its copy', { status: 'success' as const, outputPath: '/m/a_marked.jpg', markerIds: [KEYWORD_MARKER] }, on, false, true, '/m/a_marked.jpg'],
    ['success without markers', { status: 'success' as const, outputPath: '/m/a_marked.jpg' }, on, false, false, '/m/a_marked.jpg'],
    ['success without a copy', { status: 'success' as const, markerIds: [KEYWORD_MARKER] }, on, false, false, '/m/a.jpg'],
    ['success of a remuxed file', { status: 'success' as const, category: 'remux', outputPath: '/m/a_marked.mp4', markerIds: [KEYWORD_MARKER] }, on, false, true, '/m/a_marked.mp4'],
    ['remux pending, remux effective', { category: 'remux' }, on, true, false, '/m/a.jpg'],
    ['remux pending, remux not effective', { category: 'remux' }, remuxOff, false, false, '/m/a.jpg'],
    ['remux with markers', { category: 'remux', markerIds: [KEYWORD_MARKER] }, none, true, false, '/m/a.jpg'],
    ['unsupported with markers', { status: 'unsupported' as const, markerIds: [KEYWORD_MARKER] }, on, false, false, '/m/a.jpg'],
    ['probe error with markers', { status: 'probe_error' as const, markerIds: [KEYWORD_MARKER] }, on, false, false, '/m/a.jpg'],
  ])('%s', (_, over, ctx, markable, unmarkable, target) => {
    const r = row('/m/a.jpg', over)
    expect(isMarkable(r, ctx)).toBe(markable)
    expect(isUnmarkable(r)).toBe(unmarkable)
    expect(unmarkTarget(r)).toBe(target)
  })

  it('needs every selected marker for the selection to count', () => {
    const r = row('/m/a.jpg', { markerIds: ['x'] })
    expect(isMarkable(r, { selection: ['x', 'y'], remuxEffective: true })).toBe(true)
    expect(isMarkable(r, { selection: ['x'], remuxEffective: true })).toBe(false)
  })
})
