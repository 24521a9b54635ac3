// A batch page's list: adding probed files, selecting, clearing and the toolbar's line.
import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { scopeOnFakeClock } from '../test/scopeOnFakeClock'
import { useToolRows, type ToolRowsOptions } from './useToolRows'

interface Row {
  readonly id: number
  readonly path: string
  readonly selected: boolean
  readonly ok: boolean
}
interface Rec {
  path: string
  ok: boolean
}

const fake = scopeOnFakeClock()

describe('useToolRows', () => {
  let id = 0
  const hints = { probing: '读取中…', nothingNew: '没有新增文件' }
  const start = (probe: (paths: readonly string[]) => Promise<readonly Rec[]>, over: Partial<ToolRowsOptions<Row, Rec>> = {}) => {
    const state = { busy: ref(false), hint: ref(''), error: ref(''), refused: false, cleared: 0 }
    const list = fake.scope.run(() => useToolRows<Row, Rec>({
      probe: vi.fn(probe),
      build: (r) => ({ id: ++id, path: r.path, selected: false, ok: r.ok }),
      hints,
      refused: () => state.refused,
      selectable: (row) => row.ok,
      describe: (n) => `共 ${n} 个`,
      onClear: () => { state.cleared++ },
      busy: state.busy,
      hint: state.hint,
      error: state.error,
      ...over,
    }))!
    return { list, state }
  }
  const records = (...paths: string[]) => paths.map((path) => ({ path, ok: !path.endsWith('.txt') }))

  it('shows the probing hint while it probes, then adds only paths new to the list', async () => {
    let answer!: (r: readonly Rec[]) => void
    const { list, state } = start(() => new Promise((resolve) => (answer = resolve)))
    const adding = list.addPaths(['/m/a.jpg'])
    expect(list.probing.value).toBe(true)
    expect(list.toolbarHint.value).toBe('读取中…')
    answer(records('/m/a.jpg', '/m/b.txt', '/m/a.jpg'))
    await adding
    expect(list.probing.value).toBe(false)
    expect(list.rows.value.map((r) => r.path)).toEqual(['/m/a.jpg', '/m/b.txt'])
    expect(list.toolbarHint.value).toBe('共 2 个')
    expect(state.hint.value).toBe('')
  })

  it('says so when the probe added no row', async () => {
    const { list, state } = start(() => Promise.resolve(records('/m/a.jpg')))
    await list.addPaths(['/m/a.jpg'])
    await list.addPaths(['/m/a.jpg'])
    expect(list.rows.value).toHaveLength(1)
    expect(state.hint.value).toBe('没有新增文件')
  })

  it('reports a refused probe with its prefix and adds nothing', async () => {
    const { list, state } = start(() => Promise.reject('路径无效'))
    await list.addPaths(['/m/a.jpg'])
    expect(state.error.value).toBe('读取文件失败：路径无效')
    expect(state.hint.value).toBe('')
    expect(list.probing.value).toBe(false)
    expect(list.toolbarHint.value).toBe('尚未添加文件')
  })

  it.each([
    ['refused', (s: { refused: boolean }) => { s.refused = true }, ['/m/a.jpg']],
    ['given no path', () => {}, []],
  ])('probes nothing when %s', async (_, set, paths) => {
    const probe = vi.fn(() => Promise.resolve(records('/m/a.jpg')))
    const { list, state } = start(probe)
    set(state)
    await list.addPaths(paths)
    expect(probe).not.toHaveBeenCalled()
  })

  it('selects all the selectable rows, clears and removes, but not while busy', async () => {
    const { list, state } = start(() => Promise.resolve(records('/m/a.jpg', '/m/b.txt', '/m/c.jpg')))
    await list.addPaths(['/m'])
    list.selectAll(true)
    expect(list.rows.value.map((r) => r.selected)).toEqual([true, false, true])
    state.busy.value = true
    list.selectAll(false)
    list.removeRow(list.rows.value[0])
    list.clearList()
    expect(list.rows.value.map((r) => r.selected)).toEqual([true, false, true])
    expect(state.cleared).toBe(0)
    state.busy.value = false
    list.setSelected(list.rows.value[0], false)
    list.removeRow(list.rows.value[2])
    expect(list.rows.value.map((r) => [r.path, r.selected])).toEqual([['/m/a.jpg', false], ['/m/b.txt', false]])
    list.clearList()
    expect(list.rows.value).toEqual([])
    expect(state.cleared).toBe(1)
    expect(list.index().size).toBe(0)
  })
})
