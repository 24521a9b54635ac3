// A tool page's rows, their slots and their index by path.
import { describe, expect, it } from 'vitest'
import { useRowList } from './useRowList'

interface Row {
  readonly id: number
  readonly path: string
  readonly note: string
}

const row = (id: number, path: string, note = ''): Row => ({ id, path, note })

describe('useRowList', () => {
  it('replaces the list and builds its index again, rows that share a path included', () => {
    const list = useRowList<Row>()
    list.replaceRows([row(1, '/m/a.jpg'), row(2, '/m/b.jpg'), row(3, '/m/a.jpg')])
    expect([...list.index()]).toEqual([['/m/a.jpg', [0, 2]], ['/m/b.jpg', [1]]])
    list.replaceRows([row(2, '/m/b.jpg')])
    expect([...list.index()]).toEqual([['/m/b.jpg', [0]]])
    expect(list.slots.value.map((s) => s.id)).toEqual([2])
  })

  it('changes rows in their places: the slots stay, only a changed row’s slot gets the new object', () => {
    const list = useRowList<Row>()
    const a = row(1, '/m/a.jpg')
    list.replaceRows([a, row(2, '/m/b.jpg')])
    const slots = list.slots.value
    const index = list.index()
    const b2 = row(2, '/m/b.jpg', 'done')
    list.changeRows([a, b2])
    expect(list.slots.value).toBe(slots)
    expect(list.index()).toBe(index)
    expect(slots[0].row.value).toBe(a)
    expect(slots[1].row.value).toBe(b2)
  })

  it('appends rows to the end and to the index, keeping the slots it had', () => {
    const list = useRowList<Row>()
    list.replaceRows([row(1, '/m/a.jpg')])
    const first = list.slots.value[0]
    list.appendRows([])
    list.appendRows([row(2, '/m/b.jpg'), row(3, '/m/a.jpg')])
    expect(list.rows.value.map((r) => r.id)).toEqual([1, 2, 3])
    expect(list.index().get('/m/a.jpg')).toEqual([0, 2])
    expect(list.slots.value[0]).toBe(first)
  })

  it('updates one row by id and removes one, reindexing what follows', () => {
    const list = useRowList<Row>()
    list.replaceRows([row(1, '/m/a.jpg'), row(2, '/m/b.jpg'), row(3, '/m/c.jpg')])
    expect(list.updateRow(2, (r) => ({ ...r, note: 'ticked' }))).toBe(true)
    expect(list.rows.value[1].note).toBe('ticked')
    expect(list.updateRow(99, (r) => r)).toBe(false)
    list.removeRow(1)
    expect(list.rows.value.map((r) => r.id)).toEqual([2, 3])
    expect(list.index().get('/m/c.jpg')).toEqual([1])
    expect(list.index().has('/m/a.jpg')).toBe(false)
  })
})
