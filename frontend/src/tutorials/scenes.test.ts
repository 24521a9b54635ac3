import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { engine } from 'animejs'
import { computed, ref, type Component } from 'vue'
import InspectTutorial, { steps as inspectSteps } from './InspectTutorial.vue'
import MarkTutorial, { steps as markSteps } from './MarkTutorial.vue'
import { SCENE_ACTIVE } from './scene/active'

let reduced = false
let wrapper: VueWrapper | null = null
let errors: unknown[] = []

function mountScene(scene: Component, step: number, { playing = true, active = ref(true) } = {}) {
  wrapper = mount(scene, {
    props: { step, playing },
    attachTo: document.body,
    global: {
      provide: { [SCENE_ACTIVE as symbol]: computed(() => active.value) },
      config: { errorHandler: (error) => void errors.push(error) },
    },
  })
  return wrapper
}

const opacity = (css: string) => (wrapper!.find<SVGElement>(css).element.style.opacity)
// The animation library keeps its own clock, which fake timers can't reach; the scenes play at
// 25 times their speed instead, so `advance` waits 1/25 of the scene time.
const SPEED = 25
const advance = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms / SPEED))
engine.speed = SPEED
afterAll(() => void (engine.speed = 1))

beforeEach(() => {
  reduced = false
  errors = []
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: reduced && query === '(prefers-reduced-motion: reduce)' }))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
})

const everyStep = [
  ...markSteps.map((s, i) => ['MarkTutorial', i + 1, s.title, MarkTutorial, i] as const),
  ...inspectSteps.map((s, i) => ['InspectTutorial', i + 1, s.title, InspectTutorial, i] as const),
]

describe('tutorial steps', () => {
  it('mark has 5 steps and inspect 3, each with a title, text and duration', () => {
    expect(markSteps.map((s) => [s.title, s.duration])).toEqual([
      ['添加文件', 5000], ['自动探测', 6000], ['选择文件与转换选项', 6000], ['开始打标', 6500], ['输出方式与还原', 5500],
    ])
    expect(inspectSteps.map((s) => [s.title, s.duration])).toEqual([
      ['添加文件', 5000], ['查看标签结果', 5500], ['展开全量元数据', 6500],
    ])
    for (const s of [...markSteps, ...inspectSteps]) expect(s.desc.length).toBeGreaterThan(20)
  })
})

describe('useScene', () => {
  it.each(everyStep)('%s step %i (%s) builds its timeline over its own picture', async (_, _n, _title, scene, step) => {
    mountScene(scene, step)
    await advance(8000)
    expect(errors).toEqual([])
    // The picture's window (or, without one, its cards) has come in.
    expect(wrapper!.find('.enter').element.getAttribute('style') ?? '').toContain('opacity')
  })

  // The picture's own coordinates, as drawn before any motion.
  const coordinates = () =>
    [...wrapper!.element.querySelectorAll('*')].map((e) => ['x', 'y', 'rotate'].map((a) => e.getAttribute(a)).join(','))

  it.each(everyStep)('%s step %i (%s) shows its finished picture at once with reduced motion', (_, _n, _title, scene, step) => {
    mountScene(scene, step, { active: ref(false) })
    const drawn = coordinates()
    wrapper!.unmount()
    reduced = true
    mountScene(scene, step)
    expect(errors).toEqual([])
    const first = wrapper!.find<SVGElement>('.enter').element
    expect(first.style.opacity).toBe('1')
    // Motions move elements by their transform, never by their x, y or glyph rotation.
    expect(coordinates()).toEqual(drawn)
  })

  it('plays the mark probe step to its end: badges in, busy line out', async () => {
    mountScene(MarkTutorial, 1)
    expect(opacity('.done')).toBe('')
    await advance(1600)
    expect(Number(opacity('.badge'))).toBeGreaterThan(0)
    await advance(4000)
    expect(opacity('.done')).toBe('1')
    expect(opacity('.busy')).toBe('0')
  })

  it('holds still while not playing, and goes on when played', async () => {
    const w = mountScene(MarkTutorial, 1, { playing: false })
    await advance(5000)
    expect(opacity('.done')).toBe('')
    await w.setProps({ playing: true })
    await advance(5000)
    expect(opacity('.done')).toBe('1')
  })

  it('kept out of sight holds at its start, plays when shown, and is back at its start once hidden', async () => {
    const w = mountScene(MarkTutorial, 1)
    await w.setProps({ shown: false })
    await advance(5000)
    expect(opacity('.done')).toBe('')
    await w.setProps({ shown: true })
    await advance(5000)
    expect(opacity('.done')).toBe('1')
    await w.setProps({ shown: false })
    // Built afresh a moment after the slide away (half a second of the page's own time).
    await advance(20000)
    expect(opacity('.done')).toBe('')
    await w.setProps({ shown: true })
    await advance(5000)
    expect(opacity('.done')).toBe('1')
  })

  it('with reduced motion ends every finite motion and leaves the endless ones still', async () => {
    reduced = true
    mountScene(InspectTutorial, 2)
    expect(wrapper!.find('.typed').attributes('width')).toBe('56')
    expect(opacity('.matches')).toBe('1')
    expect(opacity('.match-hl')).toBe('1')
    expect(opacity('.kv-other')).toBe('0.3')
    expect(opacity('.pointer')).toBe('0')
    // The caret would blink, the sparkle would twinkle: neither moves.
    expect(opacity('.text-caret')).toBe('')
    expect(opacity('.sparkle')).toBe('')
    await advance(3000)
    expect(opacity('.text-caret')).toBe('')
    expect(opacity('.sparkle')).toBe('')
  })

  it('runs no animation once its player closes or it is gone', async () => {
    const active = ref(true)
    mountScene(MarkTutorial, 1, { active })
    await advance(100)
    active.value = false
    await wrapper!.vm.$nextTick()
    await advance(5000)
    expect(opacity('.done')).toBe('')
    mountScene(MarkTutorial, 3)
    await advance(300)
    const spinner = wrapper!.find<SVGElement>('.spinner').element
    wrapper!.unmount()
    const turned = spinner.style.transform
    await advance(2000)
    expect(spinner.style.transform).toBe(turned)
  })
})
