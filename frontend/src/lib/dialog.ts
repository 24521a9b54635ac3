import { dialogOpen, type OpenDialogOptions } from './shell'

/** The native file dialog: null when cancelled, a path, or a list of paths with `multiple`. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return dialogOpen(Object.freeze(options))
}
