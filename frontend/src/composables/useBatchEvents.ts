// The progress events of a page's own batch. Events reach every page that
// listens, also for a batch another page started (the page was signed out and
// in again meanwhile) or one whose answer is in already: only events for a
// path that the running batch sent count, applied about once a frame to the
// batch's rows (its members, by row id).
import { useFrameQueue } from './useFrameQueue'

interface Batch {
  members: ReadonlySet<number>
  sent: ReadonlySet<string>
}

export function useBatchEvents<E extends { path: string }>(apply: (events: E[], members: ReadonlySet<number>) => void) {
  let batch: Batch | null = null
  const queue = useFrameQueue<E>((events) => {
    if (batch) apply(events, batch.members)
  })

  return {
    /** The listener's handler. */
    accept(event: E): void {
      if (batch?.sent.has(event.path)) queue.push(event)
    },
    begin(members: ReadonlySet<number>, sent: readonly string[]): void {
      queue.clear()
      batch = { members, sent: new Set(sent) }
    },
    /** Before the batch's answer: what is waiting is applied and drawn, so the answer has the last word. */
    settle: () => queue.settle(),
    /** After the answer: later events belong to a batch that is over. */
    end(): void {
      batch = null
      queue.clear()
    },
  }
}
