// A fresh effect scope for each test, on Vitest's fake clock; both undone after the test.
import { afterEach, beforeEach, vi } from 'vitest'
import { effectScope, type EffectScope } from 'vue'

export function scopeOnFakeClock(): { scope: EffectScope } {
  const held = {} as { scope: EffectScope }
  beforeEach(() => {
    vi.useFakeTimers()
    held.scope = effectScope()
  })
  afterEach(() => {
    held.scope.stop()
    vi.useRealTimers()
  })
  return held
}
