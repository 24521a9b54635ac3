import { afterEach, describe, expect, it, vi } from 'vitest'
import { invoke, listen } from './shell'
import { openDialog } from './dialog'

afterEach(() => {
  delete window.__shell
})

describe('shell bridge', () => {
  it('passes calls through and keeps a text rejection as it is', async () => {
    const calls: [string, unknown][] = []
    window.__shell = {
      invoke: (cmd, args) => {
        calls.push([cmd, args])
        return cmd === 'dialog:open' ? Promise.resolve(['/a.mp4']) : Promise.reject('路径不存在：/x')
      },
      listen: () => Promise.resolve(() => {}),
    }
    const options = { multiple: true, filters: [{ name: '视频', extensions: ['mp4'] }] }
    expect(await openDialog(options)).toEqual(['/a.mp4'])
    expect(calls[0]).toEqual(['dialog:open', options])
    expect(Object.isFrozen(calls[0][1])).toBe(true)
    await expect(invoke('inspect_files', { paths: ['/x'] })).rejects.toBe('路径不存在：/x')
  })

  it('rejects with a text when the shell is missing', async () => {
    await expect(invoke('get_app_info')).rejects.toBe('窗口外壳不可用')
    await expect(listen('shell://drop', vi.fn())).rejects.toBe('窗口外壳不可用')
  })
})
