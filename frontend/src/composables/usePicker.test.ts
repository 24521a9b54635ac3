// The file and folder buttons of a tool page, on a fake dialog.
import { describe, expect, it, vi } from 'vitest'
import type { OpenDialogOptions } from '../lib/shell'
import { usePicker } from './usePicker'

describe('usePicker', () => {
  const filter = { name: '视频', extensions: ['mp4', 'mkv'] }
  const picker = (answer: () => Promise<unknown>, disabled = false) => {
    const options = {
      openDialog: vi.fn((_: OpenDialogOptions) => answer()),
      onPaths: vi.fn(),
      onError: vi.fn(),
    }
    return { options, ...usePicker({ ...options, filter, disabled: () => disabled }) }
  }

  it('asks for several files with the page’s one filter, and for one folder', async () => {
    const p = picker(() => Promise.resolve(null))
    await p.pickFiles()
    await p.pickFolder()
    expect(p.options.openDialog.mock.calls).toEqual([
      [{ multiple: true, filters: [{ name: '视频', extensions: ['mp4', 'mkv'] }] }],
      [{ directory: true, multiple: false }],
    ])
    expect(p.options.openDialog.mock.calls[0][0].filters?.[0].extensions).not.toBe(filter.extensions)
  })

  it.each([
    ['a cancelled dialog', null, []],
    ['one path', '/m/a.mp4', ['/m/a.mp4']],
    ['a list with blanks and objects', ['/m/a.mp4', '', { path: '/m/b.mkv' }, 7], ['/m/a.mp4', '/m/b.mkv']],
  ])('hands on the paths of %s', async (_, answer, paths) => {
    const p = picker(() => Promise.resolve(answer))
    await p.pickFiles()
    expect(p.options.onPaths).toHaveBeenCalledWith(paths)
    expect(p.options.onError).not.toHaveBeenCalled()
  })

  it('reports a failed dialog with the button’s prefix and hands on nothing', async () => {
    const p = picker(() => Promise.reject('对话框不可用'))
    await p.pickFiles()
    await p.pickFolder()
    expect(p.options.onError.mock.calls).toEqual([['选择文件失败：对话框不可用'], ['选择文件夹失败：对话框不可用']])
    expect(p.options.onPaths).not.toHaveBeenCalled()
  })

  it('opens no dialog while disabled', async () => {
    const p = picker(() => Promise.resolve('/m/a.mp4'), true)
    await p.pickFiles()
    await p.pickFolder()
    expect(p.options.openDialog).not.toHaveBeenCalled()
    expect(p.options.onPaths).not.toHaveBeenCalled()
  })
})
