// A page's shell listeners, in a scope of its own, on a fake clock.
import { describe, expect, it, vi } from 'vitest'
import { scopeOnFakeClock } from '../test/scopeOnFakeClock'
import type { Unlisten } from '../lib/shell'
import { useListeners } from './useListeners'

const fake = scopeOnFakeClock()

describe('useListeners', () => {
  // A registration the test settles when it likes, as the shell answers it later.
  const registration = () => {
    let settle!: { resolve: (u: Unlisten) => void; reject: (e: unknown) => void }
    const promise = new Promise<Unlisten>((resolve, reject) => (settle = { resolve, reject }))
    return { promise, ...settle }
  }

  it('undoes every registration when the scope ends, the last one first', async () => {
    const order: string[] = []
    const listeners = fake.scope.run(() => useListeners({ onError: () => {} }))!
    for (const name of ['drop', 'progress']) {
      const r = registration()
      listeners.add(name, r.promise)
      r.resolve(() => order.push(name))
    }
    await vi.runAllTimersAsync()
    expect(order).toEqual([])
    fake.scope.stop()
    expect(order).toEqual(['progress', 'drop'])
  })

  it('undoes at once a registration that completes after the scope ended, and reports no late failure', async () => {
    const onError = vi.fn()
    const listeners = fake.scope.run(() => useListeners({ onError }))!
    const late = registration()
    const failing = registration()
    listeners.add('shell://drop', late.promise)
    listeners.add('mark-progress', failing.promise)
    fake.scope.stop()
    const unlisten = vi.fn()
    late.resolve(unlisten)
    failing.reject('gone')
    await vi.runAllTimersAsync()
    expect(unlisten).toHaveBeenCalledTimes(1)
    expect(onError).not.toHaveBeenCalled()
  })

  it.each([
    ['监听被拒绝', '监听被拒绝'],
    [new Error('no channel'), 'no channel'],
  ])('reports a refused registration with the event’s name: %s', async (refusal, text) => {
    const onError = vi.fn()
    const listeners = fake.scope.run(() => useListeners({ onError }))!
    listeners.add('shell://drop', Promise.reject(refusal))
    await vi.runAllTimersAsync()
    expect(onError).toHaveBeenCalledWith('shell://drop', text)
  })
})
