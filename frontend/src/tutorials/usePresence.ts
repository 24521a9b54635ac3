import { nextTick, ref, watch, type Ref } from 'vue'
import { animate, dialogIn, ended, overlayIn, overlayOut } from './transitions'

export interface PresenceOptions {
  open: () => boolean
  overlay: Ref<HTMLElement | null>
  dialog: Ref<HTMLElement | null>
}

// Whether the dialog is drawn: from opening, with its motions in, until the overlay's fade-out
// after closing has ended. Opening again during the fade cancels it.
export function usePresence(options: PresenceOptions) {
  const rendered = ref(options.open())
  let leaving: Animation | null = null
  watch(options.open, async (open) => {
    leaving?.cancel()
    leaving = null
    if (open) {
      rendered.value = true
      await nextTick()
      animate(options.overlay.value, overlayIn, 200)
      animate(options.dialog.value, dialogIn, 220)
    } else if (rendered.value) {
      const fade = (leaving = animate(options.overlay.value, overlayOut, 200, 'forwards'))
      if ((await ended(fade)) && !options.open()) rendered.value = false
    }
  })
  return { rendered }
}
