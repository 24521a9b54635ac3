// The stage's slides and the pictures built behind them, in a scope of their own, on a fake clock.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { defineComponent, nextTick, ref, shallowRef, watch, type Component } from 'vue'
import { animateOnTestClock } from '../test/animateOnTestClock'
import { scopeOnFakeClock } from '../test/scopeOnFakeClock'
import { BUILD_GAP_MS, useStage } from './useStage'

const fake = scopeOnFakeClock()
const SceneA = defineComponent({ render: () => null })
const SceneB = defineComponent({ render: () => null })

let animate: MockInstance<Element['animate']>
beforeEach(() => {
  animate = vi.spyOn(Element.prototype, 'animate').mockImplementation(animateOnTestClock)
})
afterEach(() => vi.restoreAllMocks())

function stage(steps = 3) {
  const open = ref(true)
  const scene = shallowRef<Component | null>(null)
  const index = ref(0)
  const round = ref(0)
  const sceneBox = ref<HTMLElement | null>(document.createElement('div'))
  const list = ref(Array.from({ length: steps }, (_, i) => i))
  const state = fake.scope.run(() => useStage({ open, sceneBox, steps: list, scene, index, round }))!
  return { open, scene, index, round, ...state }
}

async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms)
}

describe('useStage slides', () => {
  it('marks the next picture built at once and shows it once the old one has slid out', async () => {
    const s = stage()
    s.index.value = 2
    await nextTick()
    expect(s.built.value[2]).toBe(true)
    expect(s.shownIndex.value).toBe(0)
    await advance(179)
    expect(s.shownIndex.value).toBe(0)
    await advance(1)
    expect(s.shownIndex.value).toBe(2)
    // Out on the box, then in.
    expect(animate.mock.calls.map((c) => (c[1] as KeyframeAnimationOptions).fill)).toEqual(['forwards', 'none'])
  })

  it('ends a slide on the step asked for last while it ran, with one slide', async () => {
    const s = stage()
    s.index.value = 1
    await nextTick()
    s.index.value = 2
    await nextTick()
    await advance(180)
    expect(s.shownIndex.value).toBe(2)
    expect(animate.mock.calls.filter((c) => (c[1] as KeyframeAnimationOptions).fill === 'forwards')).toHaveLength(1)
  })

  it('draws the shown picture afresh when a restart comes back to its step', async () => {
    const s = stage(1)
    const seen: boolean[] = []
    watch(s.fresh, (v) => seen.push(v), { flush: 'sync' })
    s.round.value++
    await nextTick()
    await advance(180)
    expect(seen).toEqual([false, true])
    expect(s.shownIndex.value).toBe(0)
    expect(s.fresh.value).toBe(true)
  })
})

describe('useStage building', () => {
  it('builds the pictures one every gap while the scene stays, then stops', async () => {
    const s = stage()
    s.scene.value = SceneA
    await nextTick()
    expect(s.built.value).toEqual([])
    await advance(BUILD_GAP_MS)
    expect(s.built.value).toEqual([true])
    await advance(BUILD_GAP_MS * 2)
    expect(s.built.value).toEqual([true, true, true])
    await advance(BUILD_GAP_MS)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('waits during a slide and goes on after it', async () => {
    const s = stage()
    s.scene.value = SceneA
    await nextTick()
    s.index.value = 2
    await nextTick()
    await advance(BUILD_GAP_MS)
    expect(s.built.value).toEqual([undefined, undefined, true])
    await advance(180)
    expect(s.built.value[0]).toBe(true)
  })

  it.each([
    ['a new scene starts the building over', async (s: ReturnType<typeof stage>) => {
      s.scene.value = SceneB
      await nextTick()
      expect(s.built.value).toEqual([])
    }],
    ['closing stops it', async (s: ReturnType<typeof stage>) => {
      s.open.value = false
      await advance(BUILD_GAP_MS)
      expect(s.built.value).toEqual([true])
      expect(vi.getTimerCount()).toBe(0)
    }],
    ['the end of its scope clears its timer', async () => {
      fake.scope.stop()
      expect(vi.getTimerCount()).toBe(0)
    }],
  ])('%s', async (_, then) => {
    const s = stage()
    s.scene.value = SceneA
    await nextTick()
    await advance(BUILD_GAP_MS)
    expect(s.built.value).toEqual([true])
    await then(s)
  })
})
