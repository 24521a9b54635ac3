import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { focusables, useModal, type ModalOptions } from './useModal'

const modals = new Map<string, ReturnType<typeof useModal>>()

// A dialog as the layout draws one: a layer over the page holding the dialog and its controls.
const Modal = defineComponent({
  props: {
    open: { type: Boolean, default: false },
    name: { type: String, default: 'm' },
    controls: { type: Array as () => string[], default: () => ['a', 'b', 'c'] },
    onEscape: { type: Function, default: undefined },
    initial: { type: String, default: '' },
  },
  setup(props) {
    const layer = ref<HTMLElement | null>(null)
    const dialog = ref<HTMLElement | null>(null)
    const options: ModalOptions = {
      open: () => props.open,
      get onEscape() { return props.onEscape as (() => void) | undefined },
      get initialFocus() {
        return props.initial ? () => dialog.value?.querySelector<HTMLElement>(`[data-id="${props.initial}"]`) ?? null : undefined
      },
    }
    modals.set(props.name, useModal(layer, dialog, options))
    return () =>
      props.open
        ? h('div', { ref: layer, class: `layer-${props.name}` }, [
            h('div', { ref: dialog, class: `dialog-${props.name}`, role: 'dialog', tabindex: '-1' },
              props.controls.map((id) =>
                id === 'disabled' ? h('button', { 'data-id': id, disabled: true })
                  : id === 'hidden' ? h('div', { 'aria-hidden': 'true' }, [h('button', { 'data-id': id })])
                    : h('button', { 'data-id': id }, id))),
          ])
        : null
  },
})

// The page: a sidebar with a button, a main column with an input, one already inert block, then
// the dialogs, as AppShell holds them.
const Page = defineComponent({
  props: { first: { type: Object, default: () => ({}) }, second: { type: Object, default: () => ({}) } },
  setup: (props) => () =>
    h('div', { class: 'shell' }, [
      h('aside', { class: 'sidebar' }, [h('button', { class: 'behind' }, '标记说明')]),
      h('main', { class: 'main' }, [h('input', { class: 'field' })]),
      h('div', { class: 'frozen', inert: '' }),
      h(Modal, { name: 'first', ...props.first }),
      h(Modal, { name: 'second', ...props.second }),
    ]),
})

let wrapper: VueWrapper
const outside = document.createElement('div')
outside.id = 'toast-root'

async function page(first: object = {}, second: object = {}) {
  document.body.append(outside)
  wrapper = mount(Page, { props: { first, second }, attachTo: document.body })
  await nextTick()
  return wrapper
}
const el = (css: string) => document.querySelector<HTMLElement>(css)!
const focused = () => (document.activeElement as HTMLElement | null)?.dataset.id ?? document.activeElement?.className
const inert = () => [...document.querySelectorAll('[inert]')].map((e) => e.className || e.id).sort()
function press(key: string, shiftKey = false) {
  const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true })
  ;(document.activeElement ?? document.body).dispatchEvent(event)
  return event
}

afterEach(() => {
  wrapper?.unmount()
  document.body.replaceChildren()
})

describe('useModal', () => {
  it('takes the focus, makes the page behind inert, and gives both back on closing', async () => {
    await page()
    el('.field').focus()
    await wrapper.setProps({ first: { open: true } })
    expect(focused()).toBe('a')
    expect(inert()).toEqual(['frozen', 'main', 'sidebar', 'toast-root'])
    expect(el('.layer-first').closest('[inert]')).toBeNull()

    await wrapper.setProps({ first: { open: false } })
    expect(focused()).toBe('field')
    // What was inert before stays so.
    expect(inert()).toEqual(['frozen'])
  })

  it.each([
    ['the named control', { initial: 'b' }, 'b'],
    ['the first control that can take it', { controls: ['disabled', 'hidden', 'c'] }, 'c'],
    ['the dialog itself when it has none', { controls: ['disabled'] }, 'dialog-first'],
  ])('focuses %s on opening', async (_, props, expected) => {
    await page()
    await wrapper.setProps({ first: { open: true, ...props } })
    expect(focused()).toBe(expected)
  })

  it('cycles Tab and Shift+Tab inside the dialog, past controls that take no focus', async () => {
    await page({ controls: ['a', 'disabled', 'hidden', 'b', 'c'] })
    await wrapper.setProps({ first: { open: true, controls: ['a', 'disabled', 'hidden', 'b', 'c'] } })
    const visits = []
    for (let i = 0; i < 4; i++) {
      expect(press('Tab').defaultPrevented).toBe(true)
      visits.push(focused())
    }
    expect(visits).toEqual(['b', 'c', 'a', 'b'])
    const back = []
    for (let i = 0; i < 3; i++) {
      press('Tab', true)
      back.push(focused())
    }
    expect(back).toEqual(['a', 'c', 'b'])
    expect(focusables(el('.dialog-first')).map((b) => b.dataset.id)).toEqual(['a', 'b', 'c'])
  })

  it('brings a focus that left the dialog back in with Tab, and with refocus', async () => {
    await page()
    await wrapper.setProps({ first: { open: true } })
    ;(document.activeElement as HTMLElement).blur()
    press('Tab', true)
    expect(focused()).toBe('c')
    ;(document.activeElement as HTMLElement).blur()
    modals.get('first')!.refocus()
    expect(focused()).toBe('a')
  })

  it('Escape does what the dialog says, and nothing for a dialog that takes no Escape', async () => {
    const onEscape = vi.fn()
    await page()
    await wrapper.setProps({ first: { open: true, onEscape } })
    expect(press('Escape').defaultPrevented).toBe(true)
    expect(onEscape).toHaveBeenCalledOnce()
    await wrapper.setProps({ first: { open: false } })
    press('Escape')
    expect(onEscape).toHaveBeenCalledOnce()

    await wrapper.setProps({ second: { open: true } })
    expect(press('Escape').defaultPrevented).toBe(false)
    expect(focused()).toBe('a')
  })

  it('of two open dialogs only the upper one reads the keyboard; closing it hands back the lower one', async () => {
    const lowerEscape = vi.fn()
    await page()
    await wrapper.setProps({ first: { open: true, onEscape: lowerEscape } })
    press('Tab')
    expect(focused()).toBe('b')
    await wrapper.setProps({ second: { open: true, controls: ['x', 'y'] } })
    const [lower, upper] = [modals.get('first')!, modals.get('second')!]
    expect([lower.isTop(), upper.isTop()]).toEqual([false, true])
    expect(focused()).toBe('x')
    expect(el('.layer-first').hasAttribute('inert')).toBe(true)
    press('Tab')
    press('Tab')
    expect(focused()).toBe('x')
    press('Escape')
    expect(lowerEscape).not.toHaveBeenCalled()

    await wrapper.setProps({ second: { open: false } })
    expect(focused()).toBe('b')
    expect(inert()).toEqual(['frozen', 'main', 'sidebar', 'toast-root'])
    expect(lower.isTop()).toBe(true)
  })

  it('lets go of the page when the dialog goes with its page', async () => {
    await page()
    el('.behind').focus()
    await wrapper.setProps({ first: { open: true } })
    wrapper.unmount()
    expect(inert()).toEqual([])
    expect(press('Tab').defaultPrevented).toBe(false)
  })
})
