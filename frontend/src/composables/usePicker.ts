// The "选择文件" and "选择文件夹" buttons of a tool page: the native dialog
// with the page's filter, its answer read into paths, its failure reported.
import type { DialogFilter, OpenDialogOptions } from '../lib/shell'
import { readPaths, type ReadPathsOptions } from '../lib/paths'
import { rejectionText } from '../lib/rejection'

/**
 * The native folder walk's video list, then its image list. The tests of both sides check
 * them against one table, tests/fixtures/media_extensions.json.
 */
export const VIDEO_EXTENSIONS = Object.freeze([
  'mp4', 'm4v', 'mov', '3gp', '3g2', 'avi', 'mkv', 'webm', 'flv', 'ts', 'm2ts', 'mts', 'wmv', 'mpg', 'mpeg', 'vob', 'ogv',
])
export const IMAGE_EXTENSIONS = Object.freeze(['jpg', 'jpeg', 'png', 'webp', 'gif', 'tif', 'tiff', 'heic', 'avif', 'jxl', 'bmp'])

export interface PickerOptions {
  /** The native file dialog: null when cancelled, a path, or a list of paths. */
  openDialog: (options: OpenDialogOptions) => Promise<unknown>
  /** The files dialog's one filter. */
  filter: DialogFilter
  /** While true the dialogs do not open. */
  disabled: () => boolean
  onPaths: (paths: string[]) => void | Promise<void>
  onError: (text: string) => void
  read?: ReadPathsOptions
}

export function usePicker({ openDialog, filter, disabled, onPaths, onError, read }: PickerOptions) {
  async function pick(options: OpenDialogOptions, failure: string): Promise<void> {
    if (disabled()) return
    let answer: unknown
    try {
      answer = await openDialog(options)
    } catch (e) {
      onError(`${failure}：${rejectionText(e)}`)
      return
    }
    await onPaths(readPaths(answer, read))
  }

  return {
    pickFiles: () => pick({ multiple: true, filters: [{ name: filter.name, extensions: [...filter.extensions] }] }, '选择文件失败'),
    pickFolder: () => pick({ directory: true, multiple: false }, '选择文件夹失败'),
  }
}
