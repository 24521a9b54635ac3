import { describe, expect, it } from 'vitest'
import { readPaths, rejectionText } from './paths'
import { indexRows } from './rowList'

describe('readPaths', () => {
  it.each([
    // value, with objects (dialogs and drops of the mark and transcode pages), texts only (inspection)
    [null, [], []],
    [undefined, [], []],
    ['/m/a.jpg', ['/m/a.jpg'], ['/m/a.jpg']],
    ['', [], []],
    [['/m/a.jpg', '', { path: '/m/b.png' }, { path: '' }, 7, { name: 'x' }], ['/m/a.jpg', '/m/b.png'], ['/m/a.jpg']],
    [{ path: '/m/c' }, ['/m/c'], []],
    [42, [], []],
  ])('%j', (value, loose, strict) => {
    expect(readPaths(value)).toEqual(loose)
    expect(readPaths(value, { objects: false })).toEqual(strict)
  })
})

describe('rejectionText', () => {
  it.each([
    ['未找到 exiftool，请重新安装应用', '未找到 exiftool，请重新安装应用'],
    [{ message: 'bad args' }, 'bad args'],
    [new Error('boom'), 'boom'],
    [{ message: 3 }, '[object Object]'],
    [42, '42'],
  ])('%j', (e, text) => {
    expect(rejectionText(e)).toBe(text)
  })
})

describe('indexRows', () => {
  it('keeps every position of a path that two rows share', () => {
    const index = indexRows([{ id: 1, path: '/a' }, { id: 2, path: '/b' }, { id: 3, path: '/a' }])
    expect(index.get('/a')).toEqual([0, 2])
    expect(index.get('/b')).toEqual([1])
  })
})
