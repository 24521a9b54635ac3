import { describe, expect, it } from 'vitest'
import { markProgress, markResult, recordList, unmarkResult } from '../../lib/records'
import { indexRows } from '../../lib/rows'
import {
  applyMarkResults,
  applyProgress,
  applyUnmarkResults,
  failMembers,
  startMark,
  startUnmark,
  unmarkItems,
  NO_RESULT,
} from './apply'
import { row, KEYWORD_MARKER } from './fixtures'
import { unmarkTarget, type Row } from './rows'

const K = [KEYWORD_MARKER]

function list(...rows: Row[]) {
  return { rows, index: indexRows(rows), all: new Set(rows.map((r) => r.id)) }
}

const marks = (answer: unknown) => recordList(answer, markResult)
const unmarks = (answer: unknown) => recordList(answer, unmarkResult)
const events = (...payloads: unknown[]) => payloads.map((p) => markProgress(p)!)

describe('marking', () => {
  it('starts every sent row afresh, takes them into the batch and leaves the others', () => {
    const { rows, index } = list(
      row('/m/a.jpg', { status: 'failed', error: 'old', note: 'n', outputPath: '/x' }),
      row('/m/b.jpg'),
    )
    const started = startMark(rows, index, ['/m/a.jpg'])
    expect(started.rows[0]).toMatchObject({ status: 'processing', stage: null, error: null, note: null, outputPath: null })
    expect(started.rows[1]).toBe(rows[1])
    expect([...started.members]).toEqual([rows[0].id])
  })

  it.each([
    ['success', { status: 'success', outputPath: '/m/a_marked.jpg', subjects: ['k'], markerIds: K, remuxed: false, note: null, error: null },
      { status: 'success', selected: false, outputPath: '/m/a_marked.jpg', subjects: ['k'], markerIds: K, note: null, error: null }, 'success'],
    ['success after a remux, with a note', { status: 'success', outputPath: '/m/a_marked.mp4', subjects: [], markerIds: K, remuxed: true, note: '原文件删除失败，请手动删除' },
      { status: 'success', note: '已无损转为 MP4 · 原文件删除失败，请手动删除' }, 'success'],
    ['success after a remux alone', { status: 'success', outputPath: null, remuxed: true, note: null },
      { status: 'success', note: '已无损转为 MP4', outputPath: null, subjects: [], markerIds: [] }, 'success'],
    ['already marked', { status: 'already_marked', subjects: ['k'], markerIds: K, note: '已含标记' },
      { status: 'pending', selected: false, markerIds: K, note: '已含标记', error: null }, 'already'],
    ['failed with its text', { status: 'failed', error: '写入失败：x', note: 'n' },
      { status: 'failed', error: '写入失败：x', note: 'n', selected: true }, 'failed'],
    ['failed without a text', { status: 'failed', error: null },
      { status: 'failed', error: '未知错误' }, 'failed'],
    ['an unknown status', { status: 'weird' },
      { status: 'failed', error: '未知错误' }, 'failed'],
  ])('%s', (_, result, want, counted) => {
    const { rows, index, all } = list(row('/m/a.jpg', { status: 'processing', stage: 'writing', selected: true }))
    const applied = applyMarkResults(rows, index, all, ['/m/a.jpg'], marks([{ path: '/m/a.jpg', ...result }]))
    expect(applied.rows[0]).toMatchObject({ stage: null, ...want })
    expect(applied.summary).toEqual({ total: 1, success: 0, already: 0, failed: 0, [counted]: 1 })
  })

  it.each([
    ['not a list', { path: '/m/a.jpg', status: 'success' }],
    ['a list without the path', [{ path: '/m/other.jpg', status: 'success' }, { status: 'success' }, 'x']],
    ['a result whose path differs in case', [{ path: '/M/A.JPG', status: 'success' }]],
  ])('a missing result fails the row: %s', (_, answer) => {
    const { rows, index, all } = list(row('/m/a.jpg', { status: 'processing' }))
    const applied = applyMarkResults(rows, index, all, ['/m/a.jpg'], marks(answer))
    expect(applied.rows[0]).toMatchObject({ status: 'failed', error: NO_RESULT })
    expect(applied.summary).toEqual({ total: 1, success: 0, already: 0, failed: 1 })
  })

  it('takes the later of two results for one path', () => {
    const { rows, index, all } = list(row('/m/a.jpg', { status: 'processing' }))
    const applied = applyMarkResults(rows, index, all, ['/m/a.jpg'], marks([
      { path: '/m/a.jpg', status: 'failed', error: 'first' },
      { path: '/m/a.jpg', status: 'success', outputPath: '/m/a_marked.jpg' },
    ]))
    expect(applied.rows[0].status).toBe('success')
  })

  it('gives results only to the rows of the batch', () => {
    const { rows, index } = list(row('/m/a.jpg', { status: 'processing' }), row('/m/b.jpg'))
    const applied = applyMarkResults(rows, index, new Set([rows[0].id]), ['/m/a.jpg', '/m/b.jpg'], marks([
      { path: '/m/a.jpg', status: 'success' },
      { path: '/m/b.jpg', status: 'success' },
    ]))
    expect(applied.rows[0].status).toBe('success')
    expect(applied.rows[1]).toBe(rows[1])
  })

  it('fails every row of the batch on a rejection', () => {
    const { rows } = list(row('/m/a.jpg', { status: 'processing', stage: 'writing' }), row('/m/b.jpg'))
    const out = failMembers(rows, new Set([rows[0].id]), '未找到 exiftool，请重新安装应用')
    expect(out[0]).toMatchObject({ status: 'failed', stage: null, error: '未找到 exiftool，请重新安装应用' })
    expect(out[1]).toBe(rows[1])
  })
})

describe('unmarking', () => {
  const marked = () => row('/m/a.jpg', { status: 'success', outputPath: '/m/a_marked.jpg', markerIds: K, subjects: ['k'], selected: true })

  it('keeps the marked copy while processing', () => {
    const { rows } = list(marked())
    const items = unmarkItems(rows, unmarkTarget)
    expect(items).toEqual([{ target: '/m/a_marked.jpg', ids: [rows[0].id] }])
    expect(startUnmark(rows, items).rows[0]).toMatchObject({ status: 'processing', outputPath: '/m/a_marked.jpg' })
  })

  it('sends one target per file: a marked row and its copy listed as a row of its own', () => {
    const source = marked()
    const copy = row('/m/a_marked.jpg', { markerIds: K })
    const other = row('/m/b.jpg', { markerIds: K })
    const items = unmarkItems([source, copy, other], unmarkTarget)
    expect(items).toEqual([
      { target: '/m/a_marked.jpg', ids: [source.id, copy.id] },
      { target: '/m/b.jpg', ids: [other.id] },
    ])
    const applied = applyUnmarkResults([source, copy, other], items, unmarks([
      { path: '/m/a_marked.jpg', status: 'success', outputPath: null, note: '原名已被占用' },
      { path: '/m/b.jpg', status: 'not_marked' },
    ]))
    expect(applied.counts).toEqual({ ok: 1, none: 1, failed: 0 })
    expect(applied.rows[1]).toMatchObject({ path: '/m/a_marked.jpg', status: 'pending', markerIds: [], note: '原名已被占用' })
  })

  it.each([
    ['success restores the name', { status: 'success', outputPath: '/m/a.jpg', note: null },
      { path: '/m/a.jpg', name: 'a.jpg', status: 'pending', markerIds: [], subjects: [], outputPath: null, note: '已移除标记', error: null, selected: false }, 'ok'],
    ['success keeping a taken name', { status: 'success', outputPath: null, note: '原名已存在，保留当前文件名' },
      { path: '/m/a_marked.jpg', name: 'a_marked.jpg', status: 'pending', note: '原名已存在，保留当前文件名' }, 'ok'],
    ['not marked', { status: 'not_marked', note: null },
      { path: '/m/a.jpg', status: 'pending', markerIds: [], note: '未检测到本工具写入的标记', selected: false }, 'none'],
    ['failed', { status: 'failed', error: null },
      { path: '/m/a.jpg', status: 'failed', error: '未知错误' }, 'failed'],
  ])('%s', (_, result, want, counted) => {
    const { rows } = list(marked())
    const items = unmarkItems(rows, unmarkTarget)
    const started = startUnmark(rows, items)
    const applied = applyUnmarkResults(started.rows, items, unmarks([{ path: '/m/a_marked.jpg', ...result }]))
    expect(applied.rows[0]).toMatchObject({ stage: null, ...want })
    expect(applied.counts).toEqual({ ok: 0, none: 0, failed: 0, [counted]: 1 })
  })

  it('matches results by the path key and fails a row without one', () => {
    const { rows } = list(marked(), row('/m/b.jpg', { markerIds: K }))
    const items = unmarkItems(rows, unmarkTarget)
    const applied = applyUnmarkResults(rows, items, unmarks([{ path: '/m/a_marked.jpg', status: 'success', outputPath: '/m/a.jpg' }]))
    expect(applied.rows[0].path).toBe('/m/a.jpg')
    expect(applied.rows[1]).toMatchObject({ status: 'failed', error: NO_RESULT })
    expect(applied.counts).toEqual({ ok: 1, none: 0, failed: 1 })
  })
})

describe('applyProgress', () => {
  const start = () => list(row('/m/a.jpg', { status: 'processing' }), row('/m/b.jpg', { status: 'processing' }))

  it.each([
    ['a working stage', { path: '/m/a.jpg', total: 2, stage: 'writing' }, { status: 'processing', stage: 'writing' }, { done: 0, total: 2 }],
    ['an unknown stage', { path: '/m/a.jpg', total: 2, stage: 'exploding' }, { status: 'processing', stage: 'exploding' }, { done: 0, total: 2 }],
    ['done', { path: '/m/a.jpg', total: 2, stage: 'done' }, { status: 'success', stage: null }, { done: 1, total: 2 }],
    ['failed', { path: '/m/a.jpg', total: 2, stage: 'failed' }, { status: 'failed', stage: null }, { done: 1, total: 2 }],
    ['already marked', { path: '/m/a.jpg', total: 2, stage: 'already_marked' }, { status: 'pending', stage: null }, { done: 1, total: 2 }],
    ['not marked', { path: '/m/a.jpg', total: 2, stage: 'not_marked' }, { status: 'pending', stage: null }, { done: 1, total: 2 }],
    ['a larger total replaces the counter', { path: '/m/a.jpg', total: 5, stage: 'writing' }, { stage: 'writing' }, { done: 0, total: 5 }],
    ['total 0 leaves it alone', { path: '/m/a.jpg', total: 0, stage: 'done' }, { status: 'success' }, { done: 1, total: 2 }],
    ['a missing total leaves it alone', { path: '/m/a.jpg', stage: 'done' }, { status: 'success' }, { done: 1, total: 2 }],
    ['a text total leaves it alone', { path: '/m/a.jpg', total: '9', stage: 'writing' }, { stage: 'writing' }, { done: 0, total: 2 }],
    ['a stage named like an object key is no final stage', { path: '/m/a.jpg', total: 2, stage: 'toString' }, { status: 'processing', stage: 'toString' }, { done: 0, total: 2 }],
  ])('%s', (_, payload, want, counter) => {
    const { rows, index, all } = start()
    const out = applyProgress(rows, index, all, { done: 0, total: 2 }, events(payload))
    expect(out.rows[0]).toMatchObject(want)
    expect(out.rows[1]).toBe(rows[1])
    expect(out.counter).toEqual(counter)
  })

  it('moves only the counter for a path outside the list, and never past the total', () => {
    const { rows, index, all } = start()
    const burst = events(...Array.from({ length: 4 }, () => ({ path: '/elsewhere', total: 2, stage: 'done' })))
    const state = applyProgress(rows, index, all, { done: 0, total: 2 }, burst)
    expect(state.rows).toBe(rows)
    expect(state.counter).toEqual({ done: 2, total: 2 })
  })

  it('applies a burst of events in order, the last stage of a row winning', () => {
    const { rows, index, all } = start()
    const out = applyProgress(rows, index, all, { done: 0, total: 2 }, events(
      { path: '/m/a.jpg', total: 2, stage: 'writing' },
      { path: '/m/b.jpg', total: 2, stage: 'remuxing' },
      { path: '/m/a.jpg', total: 2, stage: 'done' },
      { path: '/m/b.jpg', total: 2, stage: 'writing' },
    ))
    expect(out.rows.map((r) => [r.status, r.stage])).toEqual([['success', null], ['processing', 'writing']])
    expect(out.counter).toEqual({ done: 1, total: 2 })
  })

  it('updates both rows of the batch that name one file, and no row outside it', () => {
    const { rows, index } = list(row('/m/a.jpg'), row('/m/b.jpg'), row('/m/a.jpg'), row('/m/b.jpg'))
    const members = new Set([rows[0].id, rows[2].id, rows[1].id])
    const out = applyProgress(rows, index, members, { done: 0, total: 1 }, events(
      { path: '/m/a.jpg', total: 1, stage: 'verifying' },
      { path: '/m/b.jpg', total: 1, stage: 'writing' },
    ))
    expect(out.rows.map((r) => r.stage)).toEqual(['verifying', 'writing', 'verifying', null])
  })
})
