// A page as a target of the window's file drops, kept alive beside another page,
// with the stand-in shell sending the drag events.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'
import { settle, shell } from '../test/pageShell'
import { SHELL_DRAG_ENTER, SHELL_DRAG_LEAVE, SHELL_DROP, type Unlisten } from '../lib/shell'
import { DRAGGING_CLASS, useDropTarget, type DropTargetOptions } from './useDropTarget'

let wrapper: VueWrapper | undefined
const registrations: Promise<Unlisten>[] = []
afterEach(async () => {
  wrapper?.unmount()
  wrapper = undefined
  for (const r of registrations.splice(0)) (await r)()
  shell.reset()
})

const dragging = () => document.body.classList.contains(DRAGGING_CLASS)

async function page(over: Partial<DropTargetOptions> = {}) {
  const onPaths = vi.fn()
  const accepts = ref(true)
  const shown = ref(true)
  const Target = defineComponent({
    setup() {
      useDropTarget({ listen: (_, registration) => registrations.push(registration), accepts: () => accepts.value, onPaths, ...over })
      return () => h('div')
    },
  })
  const Other = defineComponent({ render: () => h('p') })
  wrapper = mount(defineComponent({ setup: () => () => h(KeepAlive, null, [shown.value ? h(Target) : h(Other)]) }))
  await settle()
  return { onPaths, accepts, shown }
}

describe('useDropTarget', () => {
  it('shows the overlay while a drag is over a page that takes files, and hands on the dropped paths', async () => {
    const { onPaths, accepts } = await page()
    shell.emit(SHELL_DRAG_ENTER, {})
    expect(dragging()).toBe(true)
    shell.emit(SHELL_DRAG_LEAVE, {})
    expect(dragging()).toBe(false)
    accepts.value = false
    shell.emit(SHELL_DRAG_ENTER, {})
    expect(dragging()).toBe(false)
    shell.emit(SHELL_DROP, { paths: ['/m/a.jpg', '', '/m/b.mp4'] })
    expect(onPaths).toHaveBeenCalledWith(['/m/a.jpg', '/m/b.mp4'])
  })

  it.each([
    ['a drop whose paths are no list', {}, { paths: '/m/a.jpg' }, null],
    ['an empty drop', {}, { paths: [] }, []],
    ['a single path, where the page reads one', { read: { objects: false } }, { paths: '/m/a.jpg' }, ['/m/a.jpg']],
  ])('reads %s by the page’s rule', async (_, over, payload, paths) => {
    const { onPaths } = await page(over)
    shell.emit(SHELL_DRAG_ENTER, {})
    shell.emit(SHELL_DROP, payload)
    expect(dragging()).toBe(false)
    if (paths === null) expect(onPaths).not.toHaveBeenCalled()
    else expect(onPaths).toHaveBeenCalledWith(paths)
  })

  it('ignores drags while hidden and takes them again when shown; its class goes when it is destroyed', async () => {
    const { onPaths, shown } = await page()
    shell.emit(SHELL_DRAG_ENTER, {})
    shown.value = false
    await nextTick()
    expect(dragging()).toBe(false)
    shell.emit(SHELL_DRAG_ENTER, {})
    shell.emit(SHELL_DROP, { paths: ['/m/a.jpg'] })
    expect(dragging()).toBe(false)
    expect(onPaths).not.toHaveBeenCalled()
    shown.value = true
    await nextTick()
    shell.emit(SHELL_DRAG_ENTER, {})
    expect(dragging()).toBe(true)
    wrapper!.unmount()
    wrapper = undefined
    expect(dragging()).toBe(false)
  })
})
