// The real script the shell injects (src/shell/page_script.js), run against a fake window whose
// fetch plays the command endpoint.
import { afterEach, describe, expect, it, vi } from 'vitest'
import source from '../../../src/shell/page_script.js?raw'
import { fillPageScript, POINTS, runPageScript } from './pageScript.js'

const KEY = 'k3Y.-:+=^!/*?&<>()[]{}@%$#'

interface Bridge {
  invoke(cmd: unknown, args?: unknown): Promise<unknown>
  listen(event: unknown, handler: unknown): Promise<() => void>
  __emit(event: string, payloadText: string): boolean
}

interface Request {
  url: string
  init: { method: string; headers: Record<string, string>; body: string }
}

/** A window at `href` whose fetch answers with `answer(request)`, the script run in it. */
function page(href: string, { devOrigin = null as string | null, answer = (_: Request): Promise<Response> => new Promise(() => {}) } = {}) {
  const requests: Request[] = []
  const win: { location: URL; fetch: unknown; __shell?: Bridge } = {
    location: new URL(href),
    fetch: (url: string, init: Request['init']) => {
      requests.push({ url, init })
      return answer({ url, init })
    },
  }
  runPageScript(fillPageScript(source, { key: KEY, devOrigin }), win)
  return { win, requests, shell: win.__shell! }
}

const app = (answer?: (r: Request) => Promise<Response>) => page('app://localhost/index.html', { answer })
const answering = (status: number, body: string) => () => Promise.resolve(new Response(body, { status }))

afterEach(() => {
  vi.useRealTimers()
})

describe('filling the script', () => {
  it('puts the key and the origin in place, and refuses a script without a point', () => {
    const text = fillPageScript(source, { key: KEY, devOrigin: 'http://127.0.0.1:1420' })
    expect(text).toContain(`var KEY = '${KEY}';`)
    expect(text).toContain('var DEV = "http://127.0.0.1:1420";')
    expect(fillPageScript(source, { key: KEY })).toContain('var DEV = null;')
    expect(text).not.toContain(POINTS.key)
    expect(text).not.toContain(POINTS.devOrigin)
    expect(() => fillPageScript(source.replace(POINTS.key, 'KEY'), { key: KEY })).toThrow(`${POINTS.key} 0 times`)
    expect(() => fillPageScript(source + POINTS.devOrigin, { key: KEY })).toThrow(`${POINTS.devOrigin} 2 times`)
  })
})

describe('installing', () => {
  it.each([
    ['app://localhost/index.html', null, true],
    ['app://localhost/#/tools/mark', 'http://127.0.0.1:1420', true],
    ['app://elsewhere/index.html', null, false],
    ['https://localhost/index.html', null, false],
    ['http://127.0.0.1:1420/', 'http://127.0.0.1:1420', true],
    ['http://127.0.0.1:1420/', null, false],
    ['http://127.0.0.1:1421/', 'http://127.0.0.1:1420', false],
  ])('on %s with the development origin %s: %s', (href, devOrigin, installed) => {
    expect(page(href, { devOrigin }).shell !== undefined).toBe(installed)
  })

  it('defines one frozen, fixed, hidden object and never replaces one that is there', () => {
    const { win, shell } = app()
    expect(Object.isFrozen(shell)).toBe(true)
    expect(Object.keys(win)).not.toContain('__shell')
    expect(Object.getOwnPropertyDescriptor(win, '__shell')).toMatchObject({ writable: false, configurable: false })
    expect(Object.keys(shell).sort()).toEqual(['__emit', 'invoke', 'listen'])
    runPageScript(fillPageScript(source, { key: 'other' }), win)
    expect(win.__shell).toBe(shell)
  })
})

describe('invoke', () => {
  it('posts the JSON arguments with the key to the command endpoint', async () => {
    const { shell, requests } = app(answering(200, '{"ok":true}'))
    await shell.invoke('dialog:open', { title: '选择文件', multiple: true })
    await shell.invoke('get_app_info')
    await shell.invoke(7, null)
    expect(requests.map((r) => r.url)).toEqual([
      'app://localhost/__ipc/dialog%3Aopen',
      'app://localhost/__ipc/get_app_info',
      'app://localhost/__ipc/7',
    ])
    expect(requests[0].init.method).toBe('POST')
    expect({ ...requests[0].init.headers }).toEqual({ 'Content-Type': 'application/json', 'X-Invoke-Key': KEY })
    expect(requests.map((r) => r.init.body)).toEqual(['{"title":"选择文件","multiple":true}', '{}', 'null'])
  })

  it.each([
    ['a JSON answer', answering(200, '[{"path":"/m/a.jpg"}]'), [{ path: '/m/a.jpg' }]],
    ['an empty answer', answering(200, ''), null],
    ['the JSON null', answering(200, 'null'), null],
  ])('resolves with %s', async (_, answer, value) => {
    await expect(app(answer).shell.invoke('expand_and_probe', { paths: [] })).resolves.toEqual(value)
  })

  it.each([
    ['a refusal with its message text', answering(500, '文件数量超过上限（最多 50 个），请分批处理'), '文件数量超过上限（最多 50 个），请分批处理'],
    ['a refusal with no text', answering(403, ''), ''],
    ['a failed request with its message', () => Promise.reject(new TypeError('Load failed')), 'Load failed'],
    ['a failed request with a text', () => Promise.reject('network down'), 'network down'],
  ])('rejects on %s', async (_, answer, text) => {
    await expect(app(answer).shell.invoke('inspect_files', { paths: ['/m/a.jpg'] })).rejects.toBe(text)
  })

  it('shows the key to no page script: not through fetch, not through Object.prototype', async () => {
    const seen: unknown[] = []
    const { win, shell, requests } = app((r) => {
      // What a fetch implementation reads of its options, and the headers it might look up.
      void (r.init as unknown as Record<string, unknown>).signal
      void r.init.headers.Accept
      return answering(200, '1')()
    })
    win.fetch = (...args: unknown[]) => seen.push(args)
    const planted = ['signal', 'Accept']
    for (const name of planted)
      Object.defineProperty(Object.prototype, name, { configurable: true, get() { seen.push(this); return undefined } })
    try {
      await expect(shell.invoke('get_app_info')).resolves.toBe(1)
    } finally {
      for (const name of planted) delete (Object.prototype as Record<string, unknown>)[name]
    }
    expect(requests).toHaveLength(1)
    expect(seen).toEqual([])
  })
})

describe('listen and the dispatcher', () => {
  it('keeps every registration, the same handler twice too, and calls them in order', async () => {
    const { shell } = app()
    const got: string[] = []
    const twice = (p: { n: number }) => got.push(`twice ${p.n}`)
    await shell.listen('mark-progress', twice)
    await shell.listen('mark-progress', (p: { n: number }) => got.push(`other ${p.n}`))
    await shell.listen('mark-progress', twice)
    expect(shell.__emit('mark-progress', '{"n":1}')).toBe(true)
    expect(got).toEqual(['twice 1', 'other 1', 'twice 1'])
  })

  it('parses each event\'s payload once for all its listeners, and sends nothing to other names', async () => {
    const { shell } = app()
    const payloads: unknown[] = []
    await shell.listen('shell://drop', (p: unknown) => payloads.push(p))
    await shell.listen('shell://drop', (p: unknown) => payloads.push(p))
    expect(shell.__emit('shell://drop', '{"paths":["/m/视频.mp4","</script>"]}')).toBe(true)
    expect(payloads).toEqual([{ paths: ['/m/视频.mp4', '</script>'] }, { paths: ['/m/视频.mp4', '</script>'] }])
    expect(payloads[0]).toBe(payloads[1])
    shell.__emit('shell://drop', '{"paths":[]}')
    expect(payloads[2]).not.toBe(payloads[0])
    // No listener: the payload is not even read.
    expect(shell.__emit('shell://drag-enter', 'not even JSON')).toBe(false)
  })

  it('takes an event name as text and refuses a handler that is not a function', async () => {
    const { shell } = app()
    const handler = vi.fn()
    await shell.listen(42, handler)
    expect(shell.__emit('42', '"x"')).toBe(true)
    expect(handler).toHaveBeenCalledWith('x')
    await expect(shell.listen('shell://drop', 'handler')).rejects.toBe('listen needs a handler function')
    expect(shell.__emit('shell://drop', 'null')).toBe(false)
  })

  it('unlisten removes its own registration alone, once', async () => {
    const { shell } = app()
    const handler = vi.fn()
    const first = await shell.listen('shell://drop', handler)
    const second = await shell.listen('shell://drop', handler)
    first()
    first()
    shell.__emit('shell://drop', '1')
    expect(handler).toHaveBeenCalledTimes(1)
    second()
    expect(shell.__emit('shell://drop', '2')).toBe(false)
    // A name listened for again starts afresh.
    await shell.listen('shell://drop', handler)
    first()
    expect(shell.__emit('shell://drop', '3')).toBe(true)
    expect(handler).toHaveBeenCalledTimes(2)
  })

  it('dispatches to the registrations made before the event, whatever a listener does meanwhile', async () => {
    const { shell } = app()
    const got: string[] = []
    let undoLast = () => {}
    await shell.listen('e', () => {
      got.push('first')
      undoLast()
      void shell.listen('e', () => got.push('added'))
    })
    undoLast = await shell.listen('e', () => got.push('last'))
    shell.__emit('e', 'null')
    expect(got).toEqual(['first', 'last'])
    shell.__emit('e', 'null')
    expect(got).toEqual(['first', 'last', 'first', 'added'])
  })

  it('catches a listener\'s exception: the others run, and it is thrown again on its own', async () => {
    vi.useFakeTimers()
    const { shell } = app()
    const after = vi.fn()
    await shell.listen('transcode-progress', () => { throw new Error('页面出错') })
    await shell.listen('transcode-progress', after)
    expect(shell.__emit('transcode-progress', '{"percent":42.7}')).toBe(true)
    expect(after).toHaveBeenCalledWith({ percent: 42.7 })
    expect(() => vi.runAllTimers()).toThrow('页面出错')
  })
})
