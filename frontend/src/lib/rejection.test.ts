import { describe, expect, it } from 'vitest'
import { rejectionText } from './rejection'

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
