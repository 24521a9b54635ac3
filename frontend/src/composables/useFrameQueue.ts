// Events applied about once a frame: a batch sends its progress in bursts,
// and drawing the list once for all events of a frame keeps the page smooth.
// An answer first applies what is waiting (`settle`), so it has the last word.
import { nextTick, onScopeDispose } from 'vue'
import { appliedQueue } from '../lib/shell'

/** Events that arrive within this many milliseconds are applied together. */
export const FRAME_MS = 16

export function useFrameQueue<T>(apply: (items: T[]) => void) {
  const waiting: T[] = []
  let timer: ReturnType<typeof setTimeout> | null = null

  function flush(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
    if (waiting.length === 0) return
    const items = waiting.splice(0)
    appliedQueue(items.length, () => apply(items))
  }

  function push(item: T): void {
    waiting.push(item)
    timer ??= setTimeout(flush, FRAME_MS)
  }

  /** Applies what is waiting and lets it be drawn before what comes next. */
  async function settle(): Promise<void> {
    if (waiting.length === 0) return
    flush()
    await nextTick()
  }

  /** Drops what is waiting (the batch it belonged to is over). */
  function clear(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
    waiting.length = 0
  }

  onScopeDispose(clear)

  return { push, flush, settle, clear }
}
