// One batch of a tool page: its rows and counter from progress events, then its answer or rejection.
import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { scopeOnFakeClock } from '../test/scopeOnFakeClock'
import { FRAME_MS } from './useFrameQueue'
import { useBatchRun, type Counter } from './useBatchRun'
import { useRowList } from './useRowList'

interface Row {
  readonly id: number
  readonly path: string
  readonly state: string
}
interface Progress {
  path: string
  stage: string
}

const fake = scopeOnFakeClock()

describe('useBatchRun', () => {
  const start = () => {
    const state = { busy: ref(false), hint: ref('已有提示'), error: ref('') }
    const list = useRowList<Row>()
    list.replaceRows([{ id: 1, path: '/m/a.mp4', state: '' }, { id: 2, path: '/m/b.mp4', state: '' }, { id: 3, path: '/m/c.mp4', state: '' }])
    const run = fake.scope.run(() => useBatchRun<Row, Progress, string>({
      list,
      applyProgress: (rows, index, members, counter: Counter, events) => {
        const out = rows.slice()
        let done = counter.done
        for (const e of events) {
          for (const i of index.get(e.path) ?? []) if (members.has(out[i].id)) out[i] = { ...out[i], state: e.stage }
          if (e.stage === 'done') done++
        }
        return { rows: out, counter: { done, total: counter.total } }
      },
      failMembers: (rows, members, text) => rows.map((r) => (members.has(r.id) ? { ...r, state: `failed: ${text}` } : r)),
      ...state,
    }))!
    return { list, run, state }
  }
  const sent = ['/m/a.mp4', '/m/b.mp4']
  const members = new Set([1, 2])

  it('begins busy with a fresh counter, and applies its own events once a frame', () => {
    const { list, run, state } = start()
    run.begin({ rows: list.rows.value, members }, sent)
    expect([state.busy.value, state.hint.value, run.done.value, run.total.value]).toEqual([true, '', 0, 2])
    run.accept({ path: '/m/a.mp4', stage: 'done' })
    run.accept({ path: '/m/c.mp4', stage: 'done' })
    expect(list.rows.value[0].state).toBe('')
    vi.advanceTimersByTime(FRAME_MS)
    expect(list.rows.value.map((r) => r.state)).toEqual(['done', '', ''])
    expect(run.done.value).toBe(1)
  })

  it('draws the waiting events before the answer, then ends the batch', async () => {
    const { list, run, state } = start()
    const onAnswer = vi.fn(() => expect(list.rows.value[1].state).toBe('encoding'))
    const after = vi.fn()
    run.begin({ rows: list.rows.value, members }, sent)
    run.accept({ path: '/m/b.mp4', stage: 'encoding' })
    await run.end(Promise.resolve('answer'), members, onAnswer, '转码失败', after)
    expect(onAnswer).toHaveBeenCalledWith('answer')
    expect(after).toHaveBeenCalledTimes(1)
    expect(state.busy.value).toBe(false)
    run.accept({ path: '/m/a.mp4', stage: 'late' })
    vi.advanceTimersByTime(10 * FRAME_MS)
    expect(list.rows.value[0].state).toBe('')
  })

  it.each([
    ['a text', '批量任务已在运行', '批量任务已在运行'],
    ['an error', new Error('channel closed'), 'channel closed'],
  ])('fails its own rows and shows the prefix when rejected with %s', async (_, refusal, text) => {
    const { list, run, state } = start()
    const after = vi.fn()
    run.begin({ rows: list.rows.value, members }, sent)
    await run.end(Promise.reject(refusal), new Set([2]), () => {}, '转码失败', after)
    expect(list.rows.value.map((r) => r.state)).toEqual(['', `failed: ${text}`, ''])
    expect(state.error.value).toBe(`转码失败：${text}`)
    expect(state.busy.value).toBe(false)
    expect(after).toHaveBeenCalledTimes(1)
  })
})
