// A page's event registrations watched at its bridge (lib/shell), for what the real page script
// can't show: it refuses no registration the page makes (only a handler that is no function),
// and an unlisten tells nobody. A test file mocks lib/shell with `watchListens(real)`; an event
// in `listens.refused` then has its registration refused with that text, and each undone
// registration is recorded in `listens.undone`.
import type * as Shell from '../lib/shell'

export const listens = {
  refused: new Map<string, string>(),
  undone: [] as string[],
  reset() {
    this.refused.clear()
    this.undone = []
  },
}

export function watchListens(real: typeof Shell): typeof Shell {
  const watched =
    <H>(event: string, register: (handler: H) => Promise<Shell.Unlisten>) =>
    (handler: H): Promise<Shell.Unlisten> => {
      if (listens.refused.has(event)) return Promise.reject(listens.refused.get(event))
      return register(handler).then((unlisten) => () => {
        listens.undone.push(event)
        unlisten()
      })
    }
  return {
    ...real,
    onDragEnter: watched(real.SHELL_DRAG_ENTER, real.onDragEnter),
    onDragLeave: watched(real.SHELL_DRAG_LEAVE, real.onDragLeave),
    onDrop: watched(real.SHELL_DROP, real.onDrop),
    onMarkProgress: watched(real.MARK_PROGRESS, real.onMarkProgress),
    onTranscodeProgress: watched(real.TRANSCODE_PROGRESS, real.onTranscodeProgress),
  }
}
