// The one bridge to the native window shell. Components and stores import
// from here and never touch window.__shell, so tests can fake this module.
import {
  inspectRecord,
  isObject,
  markProgress,
  markResult,
  probeRecord,
  recordList,
  transcodeProbeRecord,
  transcodeProgress,
  transcodeResult,
  unmarkResult,
  type InspectRecord,
  type MarkProgress,
  type MarkResult,
  type ProbeRecord,
  type TranscodeProbeRecord,
  type TranscodeProgress,
  type TranscodeResult,
  type UnmarkResult,
} from './records'

export interface Marker {
  id: string
  field: string
  value: string
  label: string
  description: string
  defaultOn: boolean
}

export interface AppInfo {
  keyword: string
  version: string
  exiftoolOk: boolean
  ffmpegOk: boolean
  exiftoolVersion: string | null  // null when ExifTool is missing or its version query failed
  markers: Marker[]
}

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  multiple?: boolean
  directory?: boolean
  title?: string
  filters?: DialogFilter[]
}

export interface DragPayload {
  paths: string[]
}

export type Unlisten = () => void

interface ShellApi {
  invoke(cmd: string, args?: object): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>
}

declare global {
  interface Window {
    __shell?: ShellApi
  }
}

/** The rejection of every call when the page runs outside the window: a text, as the shell's own are. */
export const SHELL_UNAVAILABLE = '窗口外壳不可用'

// User-timing entries for measuring the page in the real program: "nimbrel:answer" marks an
// answer's arrival (detail: the command), "nimbrel:applied" spans a queue of events applied up to
// the view's update (detail: how many). They reach performance observers and are cleared from the
// timeline at once, so a long session keeps none of them.
export const ANSWER_MARK = 'nimbrel:answer'
export const APPLIED_MEASURE = 'nimbrel:applied'

function answered(command: string): void {
  performance.mark(ANSWER_MARK, { detail: { command } })
  performance.clearMarks(ANSWER_MARK)
}

/**
 * Runs `apply` (the page's work on `count` queued events) and spans it with a
 * measure that ends once the view has updated: the view's update is a
 * microtask queued during `apply`, so one queued after it runs later.
 */
export function appliedQueue(count: number, apply: () => void): void {
  const start = performance.now()
  try {
    apply()
  } finally {
    queueMicrotask(() => {
      performance.measure(APPLIED_MEASURE, { start, end: performance.now(), detail: { count } })
      performance.clearMeasures(APPLIED_MEASURE)
    })
  }
}

/** Calls a native command; rejects with the shell's message (normally a string). */
export function invoke<T = unknown>(cmd: string, args?: object): Promise<T> {
  const api = window.__shell
  if (!api) return Promise.reject(SHELL_UNAVAILABLE)
  return api.invoke(cmd, args).then((answer) => {
    answered(cmd)
    return answer
  }) as Promise<T>
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const api = window.__shell
  if (!api) return Promise.reject(SHELL_UNAVAILABLE)
  return api.listen(event, handler as (payload: unknown) => void)
}

export const getAppInfo = () => invoke<AppInfo>('get_app_info')

export function dialogOpen(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('dialog:open', options)
}

export function restartProcess(): Promise<void> {
  return invoke<void>('process:restart')
}

export const SHELL_DRAG_ENTER = 'shell://drag-enter'
export const SHELL_DRAG_LEAVE = 'shell://drag-leave'
export const SHELL_DROP = 'shell://drop'
export const MARK_PROGRESS = 'mark-progress'
export const TRANSCODE_PROGRESS = 'transcode-progress'

// The native commands of the tool pages, each answer read into its records.

export interface MarkOptions {
  remuxUnsupported: boolean
  overwriteSource: boolean
  renameOverwrite: boolean
  markerIds: string[]
}

export interface TranscodeOptions {
  targetCodec: string
  quality: string
  speed: string
}

export const expandAndProbe = (paths: readonly string[]): Promise<ProbeRecord[]> =>
  invoke('expand_and_probe', { paths }).then((a) => recordList(a, probeRecord))

export const markVideos = (paths: readonly string[], options: MarkOptions): Promise<MarkResult[]> =>
  invoke('mark_videos', { paths, options }).then((a) => recordList(a, markResult))

export const unmarkVideos = (paths: readonly string[]): Promise<UnmarkResult[]> =>
  invoke('unmark_videos', { paths }).then((a) => recordList(a, unmarkResult))

export const inspectFiles = (paths: readonly string[]): Promise<InspectRecord[]> =>
  invoke('inspect_files', { paths }).then((a) => recordList(a, inspectRecord))

export const probeTranscode = (paths: readonly string[]): Promise<TranscodeProbeRecord[]> =>
  invoke('probe_transcode', { paths }).then((a) => recordList(a, transcodeProbeRecord))

export const transcodeVideos = (paths: readonly string[], options: TranscodeOptions): Promise<TranscodeResult[]> =>
  invoke('transcode_videos', { paths, options }).then((a) => recordList(a, transcodeResult))

export const cancelTranscode = (): Promise<void> => invoke('cancel_transcode').then(() => undefined)

export const revealInFolder = (path: string): Promise<void> => invoke('reveal_in_folder', { path }).then(() => undefined)

// Events. A progress payload without a text path never reaches the handler;
// a drop hands over its `paths` as sent, for the page's own reading rule.

export const onMarkProgress = (handler: (p: MarkProgress) => void): Promise<Unlisten> =>
  listen(MARK_PROGRESS, (raw) => {
    const p = markProgress(raw)
    if (p) handler(p)
  })

export const onTranscodeProgress = (handler: (p: TranscodeProgress) => void): Promise<Unlisten> =>
  listen(TRANSCODE_PROGRESS, (raw) => {
    const p = transcodeProgress(raw)
    if (p) handler(p)
  })

export const onDragEnter = (handler: () => void): Promise<Unlisten> => listen(SHELL_DRAG_ENTER, () => handler())
export const onDragLeave = (handler: () => void): Promise<Unlisten> => listen(SHELL_DRAG_LEAVE, () => handler())
export const onDrop = (handler: (paths: unknown) => void): Promise<Unlisten> =>
  listen(SHELL_DROP, (payload) => handler(isObject(payload) ? payload.paths : undefined))

// ---- updater ----

/** A newer release found by the updater. The native side keeps it under `id`; the page hands back only that. */
export interface Update {
  id: number
  version: string
  body: string
  date: string
  currentVersion: string
  rawJson: unknown
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> }

export const UPDATER_PROGRESS = 'updater://download-progress'

/** The newer release, or null when there is none. */
export function updaterCheck(): Promise<Update | null> {
  return invoke<Update | null>('updater:check')
}

/** Downloads, verifies and installs `update`, reporting the download's progress to `onEvent`. */
export async function updaterDownloadAndInstall(update: Update, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const unlisten = await listen<DownloadEvent & { id: number }>(UPDATER_PROGRESS, (payload) => {
    if (payload.id === update.id) onEvent(payload)
  })
  try {
    await invoke<null>('updater:download_and_install', { id: update.id })
  } finally {
    unlisten()
  }
}
