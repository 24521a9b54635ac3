// A page as a target of the window's file drops: the body's `is-dragging`
// class (the window-wide overlay) while a drag is over the window and the
// page can take files, and the dropped paths. A page kept alive but hidden
// ignores drags; its class is removed when it is hidden or destroyed.
import { onActivated, onDeactivated, onScopeDispose } from 'vue'
import { onDragEnter, onDragLeave, onDrop, SHELL_DRAG_ENTER, SHELL_DRAG_LEAVE, SHELL_DROP } from '../lib/shell'
import { readPaths, type ReadPathsOptions } from '../lib/paths'

export const DRAGGING_CLASS = 'is-dragging'

export interface DropTargetOptions {
  /** Registers a listener (the page's `useListeners().add`). */
  listen: (event: string, registration: ReturnType<typeof onDrop>) => void
  /** Whether the page takes files now (not busy, its tool present). */
  accepts: () => boolean
  /** The dropped paths, read by the page's rule; called also with an empty list. */
  onPaths: (paths: string[]) => void
  /** The page's reading rule. With `objects` a drop's `paths` counts only when it is a list. */
  read?: ReadPathsOptions
}

export function useDropTarget({ listen, accepts, onPaths, read = {} }: DropTargetOptions) {
  let shown = true
  const body = () => document.body.classList

  listen(SHELL_DRAG_ENTER, onDragEnter(() => {
    if (!shown) return
    if (accepts()) body().add(DRAGGING_CLASS)
    else body().remove(DRAGGING_CLASS)
  }))
  listen(SHELL_DRAG_LEAVE, onDragLeave(() => {
    if (shown) body().remove(DRAGGING_CLASS)
  }))
  listen(SHELL_DROP, onDrop((paths) => {
    if (!shown) return
    body().remove(DRAGGING_CLASS)
    if (read.objects !== false && !Array.isArray(paths)) return
    onPaths(readPaths(paths, read))
  }))

  onActivated(() => {
    shown = true
  })
  onDeactivated(() => {
    shown = false
    body().remove(DRAGGING_CLASS)
  })
  onScopeDispose(() => {
    shown = false
    body().remove(DRAGGING_CLASS)
  })
}
