import { describe, expect, it } from 'vitest'
import table from '../../../tests/fixtures/path_keys.json'
import { fileName, pathKey, readPaths } from './paths'

describe('pathKey', () => {
  // The same table as the native side's key on Linux.
  it.each(table.linux)('%s', (path, key) => expect(pathKey(path)).toBe(key))
})

describe('fileName', () => {
  it.each([
    ['/m/a_marked.jpg', 'a_marked.jpg'],
    ['/m/a\\b_marked.jpg', 'a\\b_marked.jpg'],
    ['/m\\n/c.mp4', 'c.mp4'],
    ['C:\\m\\b.mp4', 'C:\\m\\b.mp4'],
    ['plain', 'plain'],
    ['/m/', ''],
  ])('%s', (path, name) => expect(fileName(path)).toBe(name))
})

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
