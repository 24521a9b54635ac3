// The frame queue in a scope of its own, as a page holds it, on a fake clock.
import { describe, expect, it, vi } from 'vitest'
import { scopeOnFakeClock } from '../test/scopeOnFakeClock'
import { FRAME_MS, useFrameQueue } from './useFrameQueue'

const fake = scopeOnFakeClock()

describe('useFrameQueue', () => {
  it('applies what arrives within a frame together, once, after the frame', () => {
    const applied: number[][] = []
    const queue = fake.scope.run(() => useFrameQueue<number>((items) => applied.push(items)))!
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
    const queue = fake.scope.run(() => useFrameQueue<string>((items) => applied.push(items)))!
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
    ['its scope ended', () => fake.scope.stop()],
  ])('drops what is waiting once %s', (_, end) => {
    const apply = vi.fn()
    const queue = fake.scope.run(() => useFrameQueue<number>(apply))!
    queue.push(1)
    end(queue)
    vi.advanceTimersByTime(10 * FRAME_MS)
    expect(apply).not.toHaveBeenCalled()
  })
})
