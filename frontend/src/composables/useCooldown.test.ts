// The resend counter, in a scope of its own, on a fake clock.
import { describe, expect, it, vi } from 'vitest'
import { scopeOnFakeClock } from '../test/scopeOnFakeClock'
import { useCooldown } from './useCooldown'

const fake = scopeOnFakeClock()

describe('useCooldown', () => {
  it('runs down once a second and stops at 0', () => {
    const cooldown = fake.scope.run(() => useCooldown())!
    cooldown.start(3)
    expect(cooldown.seconds.value).toBe(3)
    vi.advanceTimersByTime(999)
    expect(cooldown.seconds.value).toBe(3)
    vi.advanceTimersByTime(1)
    expect(cooldown.seconds.value).toBe(2)
    vi.advanceTimersByTime(2000)
    expect(cooldown.seconds.value).toBe(0)
    vi.advanceTimersByTime(5000)
    expect(cooldown.seconds.value).toBe(0)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('starts again from the new figure, with one timer', () => {
    const cooldown = fake.scope.run(() => useCooldown())!
    cooldown.start(60)
    vi.advanceTimersByTime(10_000)
    cooldown.start(5)
    expect(cooldown.seconds.value).toBe(5)
    expect(vi.getTimerCount()).toBe(1)
    vi.advanceTimersByTime(1000)
    expect(cooldown.seconds.value).toBe(4)
  })

  it.each([
    ['stop', (c: ReturnType<typeof useCooldown>) => c.stop()],
    ['the end of its scope', () => fake.scope.stop()],
  ])('is cleared by %s', (_, end) => {
    const cooldown = fake.scope.run(() => useCooldown())!
    cooldown.start(60)
    end(cooldown)
    expect(cooldown.seconds.value).toBe(0)
    expect(vi.getTimerCount()).toBe(0)
  })
})
