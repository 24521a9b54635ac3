// When the dialog is drawn around its fade-out, in a scope of its own, on a fake clock.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { nextTick, ref } from 'vue'
import { animateOnTestClock } from '../test/animateOnTestClock'
import { scopeOnFakeClock } from '../test/scopeOnFakeClock'
import { usePresence } from './usePresence'

const fake = scopeOnFakeClock()

let animate: MockInstance<Element['animate']>
beforeEach(() => {
  animate = vi.spyOn(Element.prototype, 'animate').mockImplementation(animateOnTestClock)
})
afterEach(() => vi.restoreAllMocks())

function presence(initially: boolean) {
  const open = ref(initially)
  const overlay = ref<HTMLElement | null>(document.createElement('div'))
  const dialog = ref<HTMLElement | null>(document.createElement('div'))
  const { rendered } = fake.scope.run(() => usePresence({ open: () => open.value, overlay, dialog }))!
  return { open, rendered, overlay, dialog }
}

describe('usePresence', () => {
  it('is drawn at once on opening, the overlay and the dialog moving in', async () => {
    const p = presence(false)
    expect(p.rendered.value).toBe(false)
    p.open.value = true
    await nextTick()
    expect(p.rendered.value).toBe(true)
    await nextTick()
    expect(animate.mock.contexts).toEqual([p.overlay.value, p.dialog.value])
  })

  it('stays drawn until the fade-out has ended', async () => {
    const p = presence(true)
    p.open.value = false
    await nextTick()
    await vi.advanceTimersByTimeAsync(199)
    expect(p.rendered.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(p.rendered.value).toBe(false)
  })

  it('opening again during the fade cancels it and stays drawn', async () => {
    const p = presence(true)
    p.open.value = false
    await nextTick()
    await vi.advanceTimersByTimeAsync(100)
    p.open.value = true
    await nextTick()
    await vi.advanceTimersByTimeAsync(500)
    expect(p.rendered.value).toBe(true)
  })
})
