// One batch at a time on a tool page: its counter and summary, its progress
// events applied to its own rows, and its answer or rejection.
import { ref, type Ref } from 'vue'
import { rejectionText } from '../lib/rejection'
import type { ListRow, PathIndex } from '../lib/rows'
import type { RowList } from './useRowList'
import { useBatchEvents } from './useBatchEvents'

export interface Counter {
  done: number
  total: number
}

export interface BatchRunOptions<R extends ListRow, E extends { path: string }> {
  list: Pick<RowList<R>, 'rows' | 'changeRows' | 'index'>
  /** A frame's progress events on the batch's rows and the counter. */
  applyProgress: (
    rows: readonly R[],
    index: PathIndex,
    members: ReadonlySet<number>,
    counter: Counter,
    events: readonly E[],
  ) => { rows: readonly R[]; counter: Counter }
  /** Every row of the batch failed with this text. */
  failMembers: (rows: readonly R[], members: ReadonlySet<number>, error: string) => readonly R[]
  busy: Ref<boolean>
  hint: Ref<string>
  error: Ref<string>
}

export function useBatchRun<R extends ListRow, E extends { path: string }, S>(
  { list, applyProgress, failMembers, busy, hint, error }: BatchRunOptions<R, E>,
) {
  const { rows, changeRows } = list
  const done = ref(0)
  const total = ref(0)
  const summary = ref<S | null>(null) as Ref<S | null>
  const events = useBatchEvents<E>((batchEvents, members) => {
    const applied = applyProgress(rows.value, list.index(), members, { done: done.value, total: total.value }, batchEvents)
    if (applied.rows !== rows.value) changeRows(applied.rows)
    done.value = applied.counter.done
    total.value = applied.counter.total
  })

  function begin(started: { rows: readonly R[]; members: ReadonlySet<number> }, sent: readonly string[]): void {
    busy.value = true
    events.begin(started.members, sent)
    done.value = 0
    total.value = sent.length
    summary.value = null
    hint.value = ''
    changeRows(started.rows)
  }

  /**
   * Before an answer: the events that reached the page are drawn, then the
   * answer replaces them. `after` runs once the batch is over either way.
   */
  async function end<T>(
    work: Promise<T>,
    own: ReadonlySet<number>,
    onAnswer: (answer: T) => void,
    failure: string,
    after?: () => void,
  ): Promise<void> {
    try {
      const answer = await work
      await events.settle()
      onAnswer(answer)
    } catch (e) {
      await events.settle()
      const text = rejectionText(e)
      changeRows(failMembers(rows.value, own, text))
      error.value = `${failure}：${text}`
    } finally {
      events.end()
      busy.value = false
      after?.()
    }
  }

  return { done, total, summary, accept: events.accept, begin, end }
}
