// The frame queue in a scope of its own, as a page holds it, on a fake clock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, type EffectScope } from 'vue'
import { FRAME_MS, useFrameQueue } from './useFrameQueue'

let scope: EffectScope
beforeEach(() => {
  vi.useFakeTimers()
  scope = effectScope()
})
afterEach(() => {
  scope.stop()
  vi.useRealTimers()
})

describe('useFrameQueue', () => {
  it('applies what arrives within a frame together, once, after the frame', () => {
    const applied: number[][] = []
    const queue = scope.run(() => useFrameQueue<number>((items) => applied.push(items)))!
    queue.push(1)
    vi.advanceTimersByTime(FRAME_MS - 1)
    queue.push(2)
    expect(applied).toEqual([])
    vi.advanceTimersByTime(1)
    expect(applied).toEqual([[1, 2]])
    queue.push(3)
    vi.advanceTimersByTime(FRAME_MS)
    expect(applied).toEqual([[1, 2], [3]])
    vi.advanceTimersByTime(10 * FRAME_MS)
    expect(applied).toHaveLength(2)
  })

  it('settles at once, so an answer comes after what was waiting; nothing waiting applies nothing', async () => {
    const applied: string[][] = []
    const queue = scope.run(() => useFrameQueue<string>((items) => applied.push(items)))!
    await queue.settle()
    expect(applied).toEqual([])
    queue.push('a')
    await queue.settle()
    expect(applied).toEqual([['a']])
    vi.advanceTimersByTime(FRAME_MS)
    expect(applied).toEqual([['a']])
  })

  it.each([
    ['cleared', (q: ReturnType<typeof useFrameQueue<number>>) => q.clear()],
    ['its scope ended', () => scope.stop()],
  ])('drops what is waiting once %s', (_, end) => {
    const apply = vi.fn()
    const queue = scope.run(() => useFrameQueue<number>(apply))!
    queue.push(1)
    end(queue)
    vi.advanceTimersByTime(10 * FRAME_MS)
    expect(apply).not.toHaveBeenCalled()
  })
})
