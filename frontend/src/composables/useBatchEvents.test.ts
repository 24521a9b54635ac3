// The filter of a batch's progress events, in a scope of its own, on a fake clock.
import { describe, expect, it, vi } from 'vitest'
import { scopeOnFakeClock } from '../test/scopeOnFakeClock'
import { useBatchEvents } from './useBatchEvents'
import { FRAME_MS } from './useFrameQueue'

const fake = scopeOnFakeClock()

describe('useBatchEvents', () => {
  const event = (path: string, stage = 'writing') => ({ path, stage })
  const start = () => {
    const apply = vi.fn()
    const events = fake.scope.run(() => useBatchEvents<ReturnType<typeof event>>(apply))!
    return { apply, events }
  }

  it('applies only the running batch’s events, once a frame, to its members', () => {
    const { apply, events } = start()
    events.accept(event('/m/a.jpg'))  // before any batch
    const members = new Set([1, 2])
    events.begin(members, ['/m/a.jpg', '/m/b.jpg'])
    events.accept(event('/m/a.jpg'))
    events.accept(event('/m/other.jpg'))
    events.accept(event('/m/b.jpg', 'done'))
    expect(apply).not.toHaveBeenCalled()
    vi.advanceTimersByTime(FRAME_MS)
    expect(apply).toHaveBeenCalledTimes(1)
    expect(apply).toHaveBeenCalledWith([event('/m/a.jpg'), event('/m/b.jpg', 'done')], members)
  })

  it('applies what waits before the answer, and nothing after the batch ended', async () => {
    const { apply, events } = start()
    events.begin(new Set([1]), ['/m/a.jpg'])
    events.accept(event('/m/a.jpg'))
    await events.settle()
    expect(apply).toHaveBeenCalledTimes(1)
    events.accept(event('/m/a.jpg', 'late'))
    events.end()
    events.accept(event('/m/a.jpg', 'later'))
    vi.advanceTimersByTime(10 * FRAME_MS)
    expect(apply).toHaveBeenCalledTimes(1)
  })

  it('a new batch drops what the last one left waiting', () => {
    const { apply, events } = start()
    events.begin(new Set([1]), ['/m/a.jpg'])
    events.accept(event('/m/a.jpg', 'old'))
    const members = new Set([2])
    events.begin(members, ['/m/a.jpg'])
    events.accept(event('/m/a.jpg', 'new'))
    vi.advanceTimersByTime(FRAME_MS)
    expect(apply.mock.calls).toEqual([[[event('/m/a.jpg', 'new')], members]])
  })
})
