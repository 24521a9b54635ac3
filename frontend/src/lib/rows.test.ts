import { describe, expect, it } from 'vitest'
import { indexRows } from './rows'

describe('indexRows', () => {
  it('keeps every position of a path that two rows share', () => {
    const index = indexRows([{ id: 1, path: '/a' }, { id: 2, path: '/b' }, { id: 3, path: '/a' }])
    expect(index.get('/a')).toEqual([0, 2])
    expect(index.get('/b')).toEqual([1])
  })
})
