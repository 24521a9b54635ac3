import { computed, watch, type Ref } from 'vue'

export interface ModalOptions {
  /** Whether the dialog is open; it takes the keyboard once its layer is in the page. */
  open: () => boolean
  /** The control that takes the focus on opening; by default the dialog's first control. */
  initialFocus?: () => HTMLElement | null
  /** What Escape does; by default nothing. */
  onEscape?: () => void
}

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', '[tabindex]:not([tabindex="-1"])', '[contenteditable="true"]',
].join(',')

// The open modals, the last one on top: only it reads the keyboard.
const stack: object[] = []

/** The controls of `dialog` that Tab visits, in order. */
export function focusables(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !el.closest('[inert], [hidden], [aria-hidden="true"]'),
  )
}

// Everything of the page beside the path from `layer` up to the body becomes inert, so neither
// keys nor the pointer reach it. Gives back what it made inert (what was so already stays so).
function inertOthers(layer: HTMLElement): Element[] {
  const made: Element[] = []
  for (let el: Element = layer; el.parentElement && el !== el.ownerDocument.body; el = el.parentElement) {
    for (const sibling of el.parentElement.children) {
      if (sibling === el || sibling.hasAttribute('inert')) continue
      sibling.setAttribute('inert', '')
      made.push(sibling)
    }
  }
  return made
}

/**
 * Makes a dialog modal while it is open: the page behind (everything outside `layer`, the element
 * that covers the window) is inert, the focus moves into `dialog` (the initial control, else its
 * first one, else the dialog itself, which needs tabindex="-1"), Tab and Shift+Tab cycle inside it,
 * Escape does `onEscape`, and on closing the focus returns where it was. Of two open modals only the
 * upper one reads the keyboard (`isTop`).
 */
export function useModal(layer: Ref<HTMLElement | null>, dialog: Ref<HTMLElement | null>, options: ModalOptions) {
  const token = {}
  const isTop = () => stack[stack.length - 1] === token

  function focusInside() {
    const box = dialog.value
    if (!box) return
    const target = options.initialFocus?.() ?? focusables(box)[0] ?? box
    target.focus({ preventScroll: true })
  }

  function cycle(event: KeyboardEvent, box: HTMLElement) {
    event.preventDefault()
    const list = focusables(box)
    if (list.length === 0) return box.focus({ preventScroll: true })
    const at = list.indexOf(box.ownerDocument.activeElement as HTMLElement)
    const next = event.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at === -1 || at === list.length - 1 ? 0 : at + 1
    list[next].focus({ preventScroll: true })
  }

  function onKey(event: KeyboardEvent) {
    const box = dialog.value
    if (!isTop() || !box) return
    if (event.key === 'Tab') cycle(event, box)
    else if (event.key === 'Escape' && options.onEscape) {
      event.preventDefault()
      options.onEscape()
    }
  }

  function activate(el: HTMLElement) {
    const doc = el.ownerDocument
    const previous = doc.activeElement instanceof HTMLElement && doc.activeElement !== doc.body ? doc.activeElement : null
    stack.push(token)
    const made = inertOthers(el)
    doc.addEventListener('keydown', onKey, true)
    focusInside()
    return () => {
      doc.removeEventListener('keydown', onKey, true)
      stack.splice(stack.indexOf(token), 1)
      for (const other of made) other.removeAttribute('inert')
      if (previous?.isConnected) previous.focus({ preventScroll: true })
    }
  }

  // Taken once the open dialog is drawn, given back as soon as it closes (also mid-fade-out) or goes.
  const shown = computed(() => (options.open() ? layer.value : null))
  watch(
    shown,
    (el, _, onCleanup) => {
      if (el) onCleanup(activate(el))
    },
    { flush: 'post', immediate: true },
  )

  return {
    isTop,
    /** Moves the focus back into the dialog when it has lost it (its control was disabled). */
    refocus: () => {
      const box = dialog.value
      if (box && !box.contains(box.ownerDocument.activeElement)) focusInside()
    },
  }
}
