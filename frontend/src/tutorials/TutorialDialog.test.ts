import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { animateOnTestClock } from '../test/animateOnTestClock'
import type { TutorialLoader, TutorialModule } from './index'

// The player reads the tutorial table; each test puts its own modules in it.
const table = new Map<string, TutorialLoader>()
vi.mock('./index', () => ({ tutorials: table, hasTutorial: (id: string) => table.has(id) }))

const TutorialDialog = (await import('./TutorialDialog.vue')).default

const FakeScene = defineComponent({
  props: {
    step: { type: Number, default: 0 },
    playing: { type: Boolean, default: true },
    shown: { type: Boolean, default: true },
  },
  setup: (props) => () => h('div', {
    class: 'fake-scene', 'data-step': props.step, 'data-playing': String(props.playing), 'data-shown': String(props.shown),
  }),
})

const STEPS = [
  { title: '一', desc: '第一步说明', duration: 1000 },
  { title: '二', desc: '第二步说明' },
  { title: '三', desc: '第三步说明', duration: 500 },
]

const module = (steps: unknown = STEPS): TutorialModule => ({ default: FakeScene, steps })

// A loader whose answer the test gives later.
function pending() {
  let resolve!: (m: TutorialModule) => void
  let reject!: (e: unknown) => void
  const loader = vi.fn(() => new Promise<TutorialModule>((res, rej) => ((resolve = res), (reject = rej))))
  return { loader, resolve: (m: TutorialModule) => resolve(m), reject: (e: unknown) => reject(e) }
}

let wrapper: VueWrapper

async function openFor(toolId: string, toolName = '批量打标') {
  wrapper = mount(TutorialDialog, {
    props: { open: true, toolId, toolName, onClose: () => wrapper.setProps({ open: false }) },
  })
  await flushPromises()
  return wrapper
}

const text = (css: string) => (wrapper.find(css).exists() ? wrapper.find(css).text() : null)
const stageText = () => wrapper.find('.tut-stage').text()
const count = () => text('.tut-count')
const scene = () => wrapper.find('.tut-picture-shown .fake-scene')
const pictures = () => wrapper.findAll('.tut-picture')
const bar = () => wrapper.find<HTMLElement>('.tut-progress-bar').element.style.width
const key = (k: string) => {
  const event = new KeyboardEvent('keydown', { key: k, cancelable: true })
  window.dispatchEvent(event)
  return event
}
async function advance(ms: number) {
  vi.advanceTimersByTime(ms)
  await flushPromises()
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(Element.prototype, 'animate').mockImplementation(animateOnTestClock)
  table.clear()
  table.set('mark', async () => module())
})
afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('TutorialDialog playing', () => {
  it('opens on step 1, playing, and ticks on to step 2 with the bar back at zero', async () => {
    await openFor('mark')
    expect(text('.tut-head-title')).toBe('批量打标 · 使用教程')
    expect(count()).toBe('第 1 步 / 共 3 步')
    expect(text('.tut-step-title')).toBe('一')
    expect(text('.tut-desc')).toBe('第一步说明')
    expect(scene().attributes('data-playing')).toBe('true')
    await advance(500)
    expect(bar()).toBe('50%')
    await advance(450)
    expect(count()).toBe('第 1 步 / 共 3 步')
    await advance(50)
    expect(count()).toBe('第 2 步 / 共 3 步')
    expect(bar()).toBe('0%')
    // The old picture slides out first, then the next step's scene is drawn.
    const old = scene().element
    expect(scene().attributes('data-step')).toBe('0')
    await advance(200)
    expect(scene().attributes('data-step')).toBe('1')
    expect(scene().element).not.toBe(old)
  })

  it('builds every step’s picture out of sight while the first plays, and a slide only shows one', async () => {
    await openFor('mark')
    expect(pictures()).toHaveLength(1)
    await advance(400)
    expect(pictures().map((p) => [p.classes('tut-picture-shown'), p.attributes('aria-hidden')])).toEqual([
      [true, undefined], [false, 'true'], [false, 'true'],
    ])
    expect(wrapper.findAll('.fake-scene').map((s) => s.attributes('data-shown'))).toEqual(['true', 'false', 'false'])
    const third = wrapper.findAll('.fake-scene')[2].element
    await wrapper.findAll('.tut-dot')[2].trigger('click')
    await advance(200)
    expect(scene().element).toBe(third)
    expect(scene().attributes('data-shown')).toBe('true')
    expect(wrapper.findAll('.fake-scene').map((s) => s.attributes('data-shown'))).toEqual(['false', 'false', 'true'])
  })

  it('builds a picture not built yet before the slide to it', async () => {
    await openFor('mark')
    await wrapper.findAll('.tut-dot')[2].trigger('click')
    expect(pictures()).toHaveLength(2)
    expect(scene().attributes('data-step')).toBe('0')
    await advance(200)
    expect(scene().attributes('data-step')).toBe('2')
  })

  it('gives a step without a duration 6000 ms', async () => {
    await openFor('mark')
    await advance(1000)
    await advance(5950)
    expect(count()).toBe('第 2 步 / 共 3 步')
    await advance(50)
    expect(count()).toBe('第 3 步 / 共 3 步')
  })

  it('stops finished on the last step, and the space bar restarts at step 1', async () => {
    await openFor('mark')
    await advance(1000 + 6000)
    expect(text('.tut-primary')).toBe('完成')
    expect(text('.tut-play')).toBe('⏸')
    await advance(500)
    expect(count()).toBe('第 3 步 / 共 3 步')
    expect(bar()).toBe('100%')
    expect(text('.tut-play')).toBe('▶')
    expect(wrapper.find('.tut-play').attributes('title')).toBe('播放 (空格)')
    expect(text('.tut-primary')).toBe('↺ 重新播放')
    await advance(1000)
    expect(bar()).toBe('100%')
    const event = key(' ')
    await flushPromises()
    expect(event.defaultPrevented).toBe(true)
    expect(count()).toBe('第 1 步 / 共 3 步')
    expect(text('.tut-play')).toBe('⏸')
    expect(wrapper.find('.tut-play').attributes('title')).toBe('暂停 (空格)')
    await advance(200)
    expect(scene().attributes('data-step')).toBe('0')
    expect(scene().attributes('data-shown')).toBe('true')
  })

  it('restarts from the finished primary button, and 完成 on the last step closes', async () => {
    await openFor('mark')
    await advance(7500)
    await wrapper.find('.tut-primary').trigger('click')
    expect(count()).toBe('第 1 步 / 共 3 步')
    await wrapper.find('.tut-primary').trigger('click')
    expect(text('.tut-primary')).toBe('下一步 ›')
    await wrapper.find('.tut-primary').trigger('click')
    expect(text('.tut-primary')).toBe('完成')
    await wrapper.find('.tut-primary').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it.each([
    ['ArrowLeft on the first step', [], 'ArrowLeft', '第 1 步 / 共 3 步'],
    ['ArrowRight on the last step', ['ArrowRight', 'ArrowRight'], 'ArrowRight', '第 3 步 / 共 3 步'],
    ['ArrowRight', [], 'ArrowRight', '第 2 步 / 共 3 步'],
    ['ArrowLeft', ['ArrowRight', 'ArrowRight'], 'ArrowLeft', '第 2 步 / 共 3 步'],
  ])('%s resets the step time', async (_, before, k, expected) => {
    await openFor('mark')
    for (const b of before) key(b)
    await advance(250)
    expect(bar()).not.toBe('0%')
    const shown = scene().element
    key(k)
    await flushPromises()
    expect(count()).toBe(expected)
    expect(bar()).toBe('0%')
    if (expected === '第 1 步 / 共 3 步' || expected === '第 3 步 / 共 3 步') expect(scene().element).toBe(shown)
  })

  it('goes to a dot’s step with its time reset; the dots tell current and earlier steps', async () => {
    await openFor('mark')
    await advance(300)
    const dots = wrapper.findAll('.tut-dot')
    expect(dots.map((d) => d.attributes('title'))).toEqual(['一', '二', '三'])
    await dots[2].trigger('click')
    expect(count()).toBe('第 3 步 / 共 3 步')
    expect(bar()).toBe('0%')
    expect(wrapper.findAll('.tut-dot').map((d) => d.classes().join(' '))).toEqual([
      'tut-dot tut-dot-done', 'tut-dot tut-dot-done', 'tut-dot tut-dot-current',
    ])
  })

  it('paused, 下一步 shows the next step paused and its time stands still', async () => {
    await openFor('mark')
    await wrapper.find('.tut-play').trigger('click')
    expect(text('.tut-play')).toBe('▶')
    expect(wrapper.find('.tut-prev').attributes('disabled')).toBeDefined()
    await wrapper.find('.tut-primary').trigger('click')
    expect(count()).toBe('第 2 步 / 共 3 步')
    expect(scene().attributes('data-playing')).toBe('false')
    await advance(10000)
    expect(count()).toBe('第 2 步 / 共 3 步')
    expect(bar()).toBe('0%')
    key(' ')
    await advance(100)
    expect(scene().attributes('data-playing')).toBe('true')
    expect(bar()).not.toBe('0%')
    await wrapper.find('.tut-prev').trigger('click')
    expect(count()).toBe('第 1 步 / 共 3 步')
  })
})

describe('TutorialDialog loading', () => {
  it.each([
    ['a tool without a tutorial', 'transcode', undefined, '该模块暂未提供教程'],
    ['a module without steps', 'mark', async () => ({ default: FakeScene }), '教程内容为空'],
    ['a module with an empty list', 'mark', async () => module([]), '教程内容为空'],
    ['a module whose steps are no list', 'mark', async () => module({ title: 'x' }), '教程内容为空'],
    ['a module that fails to load', 'mark', () => Promise.reject(new Error('chunk')), '教程加载失败，请关闭后重试'],
  ])('%s shows its message with no body or foot', async (_, toolId, loader, expected) => {
    if (loader) table.set('mark', loader as TutorialLoader)
    await openFor(toolId)
    expect(stageText()).toBe(expected)
    expect(wrapper.find('.tut-body').exists()).toBe(false)
    expect(wrapper.find('.tut-foot').exists()).toBe(false)
    await advance(10000)
    key('ArrowRight')
    key(' ')
    expect(stageText()).toBe(expected)
    key('Escape')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('shows 教程加载中… until the module arrives', async () => {
    const load = pending()
    table.set('mark', load.loader)
    await openFor('mark')
    expect(stageText()).toBe('教程加载中…')
    expect(wrapper.find('.tut-foot').exists()).toBe(false)
    load.resolve(module())
    await flushPromises()
    expect(count()).toBe('第 1 步 / 共 3 步')
  })

  it('a late load of an earlier opening does not replace the tutorial opened since', async () => {
    const mark = pending()
    table.set('mark', mark.loader)
    table.set('inspect', async () => module([{ title: '检测', desc: '只有一步', duration: 800 }]))
    await openFor('mark')
    await wrapper.setProps({ open: false })
    await wrapper.setProps({ toolId: 'inspect', toolName: '标签检测', open: true })
    await flushPromises()
    expect(count()).toBe('第 1 步 / 共 1 步')
    mark.resolve(module())
    await flushPromises()
    expect(count()).toBe('第 1 步 / 共 1 步')
    expect(text('.tut-step-title')).toBe('检测')
    // Nor does a late failure.
    const again = pending()
    table.set('inspect', again.loader)
    await wrapper.setProps({ open: false })
    await wrapper.setProps({ open: true })
    table.set('inspect', async () => module())
    await wrapper.setProps({ open: false })
    await wrapper.setProps({ open: true })
    await flushPromises()
    again.reject(new Error('late'))
    await flushPromises()
    expect(count()).toBe('第 1 步 / 共 3 步')
  })
})

describe('TutorialDialog closing', () => {
  it('Escape closes; while closed nothing ticks or reads keys; reopening starts at step 1, playing', async () => {
    await openFor('mark')
    key('ArrowRight')
    await flushPromises()
    await wrapper.find('.tut-play').trigger('click')
    key('Escape')
    await flushPromises()
    expect(wrapper.emitted('close')).toHaveLength(1)
    // It fades out, then is gone.
    expect(wrapper.find('.tut-dialog').exists()).toBe(true)
    await advance(250)
    expect(wrapper.find('.tut-dialog').exists()).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
    key('Escape')
    expect(wrapper.emitted('close')).toHaveLength(1)
    await wrapper.setProps({ open: true })
    await flushPromises()
    expect(count()).toBe('第 1 步 / 共 3 步')
    expect(text('.tut-play')).toBe('⏸')
    await advance(400)
    expect(vi.getTimerCount()).toBe(1)
  })

  it('closes on ✕ and on a click outside the dialog, not inside it', async () => {
    await openFor('mark')
    expect(wrapper.find('.tut-close').attributes('title')).toBe('关闭 (Esc)')
    await wrapper.find('.tut-dialog').trigger('click')
    expect(wrapper.emitted('close')).toBeUndefined()
    await wrapper.find('.tut-overlay').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
    await wrapper.setProps({ open: true })
    await wrapper.find('.tut-close').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(2)
  })

  it('stops its timer and key handler when destroyed', async () => {
    await openFor('mark')
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
    const event = key(' ')
    expect(event.defaultPrevented).toBe(false)
  })
})
