// Shell listeners owned by a page: each registration is undone when the page's
// scope ends (last registered first), also one that completes only after that.
import { onScopeDispose } from 'vue'
import type { Unlisten } from '../lib/shell'
import { rejectionText } from '../lib/rejection'

export interface ListenersOptions {
  /** Called with the event's name as the shell knows it and the refusal's text. */
  onError: (event: string, error: string) => void
}

export function useListeners({ onError }: ListenersOptions) {
  let disposed = false
  const unlisteners: Unlisten[] = []

  function add(event: string, registration: Promise<Unlisten>): void {
    registration.then(
      (unlisten) => {
        if (disposed) unlisten()
        else unlisteners.push(unlisten)
      },
      (e) => {
        if (!disposed) onError(event, rejectionText(e))
      },
    )
  }

  onScopeDispose(() => {
    disposed = true
    while (unlisteners.length > 0) unlisteners.pop()!()
  })

  return { add }
}
