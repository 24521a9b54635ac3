import { describe, expect, it } from 'vitest'
import { applyMarkResults, applyProgress, applyUnmarkResults, failAll, startMark, startUnmark, NO_RESULT } from './apply'
import { row, KEYWORD_MARKER } from './fixtures'
import { indexRows, type Row } from './rows'

const K = [KEYWORD_MARKER]

function list(...rows: Row[]) {
  return { rows, index: indexRows(rows) }
}

describe('marking', () => {
  it('starts every sent row afresh and leaves the others as they are', () => {
    const { rows, index } = list(
      row('/m/a.jpg', { status: 'failed', error: 'old', note: 'n', outputPath: '/x' }),
      row('/m/b.jpg'),
    )
    const out = startMark(rows, index, ['/m/a.jpg'])
    expect(out[0]).toMatchObject({ status: 'processing', stage: null, error: null, note: null, outputPath: null })
    expect(out[1]).toBe(rows[1])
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
    const { rows, index } = list(row('/m/a.jpg', { status: 'processing', stage: 'writing', selected: true }))
    const applied = applyMarkResults(rows, index, ['/m/a.jpg'], [{ path: '/m/a.jpg', ...result }])
    expect(applied.rows[0]).toMatchObject({ stage: null, ...want })
    expect(applied.summary).toEqual({ total: 1, success: 0, already: 0, failed: 0, [counted]: 1 })
  })

  it.each([
    ['not a list', { path: '/m/a.jpg', status: 'success' }],
    ['a list without the path', [{ path: '/m/other.jpg', status: 'success' }, { status: 'success' }, 'x']],
    ['a result whose path differs in case', [{ path: '/M/A.JPG', status: 'success' }]],
  ])('a missing result fails the row: %s', (_, answer) => {
    const { rows, index } = list(row('/m/a.jpg', { status: 'processing' }))
    const applied = applyMarkResults(rows, index, ['/m/a.jpg'], answer)
    expect(applied.rows[0]).toMatchObject({ status: 'failed', error: NO_RESULT })
    expect(applied.summary).toEqual({ total: 1, success: 0, already: 0, failed: 1 })
  })

  it('takes the later of two results for one path', () => {
    const { rows, index } = list(row('/m/a.jpg', { status: 'processing' }))
    const applied = applyMarkResults(rows, index, ['/m/a.jpg'], [
      { path: '/m/a.jpg', status: 'failed', error: 'first' },
      { path: '/m/a.jpg', status: 'success', outputPath: '/m/a_marked.jpg' },
    ])
    expect(applied.rows[0].status).toBe('success')
  })

  it('fails every sent row on a rejection', () => {
    const { rows, index } = list(row('/m/a.jpg', { status: 'processing', stage: 'writing' }), row('/m/b.jpg'))
    const out = failAll(rows, index, ['/m/a.jpg'], '未找到 exiftool，请重新安装应用')
    expect(out[0]).toMatchObject({ status: 'failed', stage: null, error: '未找到 exiftool，请重新安装应用' })
    expect(out[1]).toBe(rows[1])
  })
})

describe('unmarking', () => {
  const marked = () => row('/m/a.jpg', { status: 'success', outputPath: '/m/a_marked.jpg', markerIds: K, subjects: ['k'], selected: true })
  const item = { path: '/m/a.jpg', target: '/m/a_marked.jpg' }

  it('keeps the marked copy while processing', () => {
    const { rows, index } = list(marked())
    expect(startUnmark(rows, index, [item])[0]).toMatchObject({ status: 'processing', outputPath: '/m/a_marked.jpg' })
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
    const { rows, index } = list(marked())
    const started = startUnmark(rows, index, [item])
    const applied = applyUnmarkResults(started, index, [item], [{ path: '/m/a_marked.jpg', ...result }])
    expect(applied.rows[0]).toMatchObject({ stage: null, ...want })
    expect(applied.counts).toEqual({ ok: 0, none: 0, failed: 0, [counted]: 1 })
  })

  it('matches results by the path key and fails a row without one', () => {
    const { rows, index } = list(marked(), row('/m/b.jpg', { markerIds: K }))
    const items = [item, { path: '/m/b.jpg', target: '/m/b.jpg' }]
    const applied = applyUnmarkResults(rows, index, items, [{ path: '/m/a_marked.jpg', status: 'success', outputPath: '/m/a.jpg' }])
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
    const { rows, index } = start()
    const out = applyProgress(rows, index, { done: 0, total: 2 }, [payload])
    expect(out.rows[0]).toMatchObject(want)
    expect(out.rows[1]).toBe(rows[1])
    expect(out.counter).toEqual(counter)
  })

  it.each([null, 'x', {}, { path: 7, stage: 'done' }])('ignores a payload without a text path: %j', (payload) => {
    const { rows, index } = start()
    const out = applyProgress(rows, index, { done: 1, total: 2 }, [payload])
    expect(out.rows).toBe(rows)
    expect(out.counter).toEqual({ done: 1, total: 2 })
  })

  it('moves only the counter for a path outside the list, and never past the total', () => {
    const { rows, index } = start()
    const events = Array.from({ length: 4 }, () => ({ path: '/elsewhere', total: 2, stage: 'done' }))
    const state = applyProgress(rows, index, { done: 0, total: 2 }, events)
    expect(state.rows).toBe(rows)
    expect(state.counter).toEqual({ done: 2, total: 2 })
  })

  it('applies a burst of events in order, the last stage of a row winning', () => {
    const { rows, index } = start()
    const out = applyProgress(rows, index, { done: 0, total: 2 }, [
      { path: '/m/a.jpg', total: 2, stage: 'writing' },
      { path: '/m/b.jpg', total: 2, stage: 'remuxing' },
      { path: '/m/a.jpg', total: 2, stage: 'done' },
      { path: '/m/b.jpg', total: 2, stage: 'writing' },
    ])
    expect(out.rows.map((r) => [r.status, r.stage])).toEqual([['success', null], ['processing', 'writing']])
    expect(out.counter).toEqual({ done: 1, total: 2 })
  })

  it('updates both rows that name one file', () => {
    const { rows, index } = list(row('/m/a.jpg'), row('/m/b.jpg'), row('/m/a.jpg'))
    const out = applyProgress(rows, index, { done: 0, total: 1 }, [{ path: '/m/a.jpg', total: 1, stage: 'verifying' }])
    expect([out.rows[0].stage, out.rows[1].stage, out.rows[2].stage]).toEqual(['verifying', null, 'verifying'])
  })
})
