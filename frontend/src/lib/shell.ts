// The one bridge to the native window shell. Components and stores import
// from here and never touch window.__shell, so tests can fake this module.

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

type Unlisten = () => void

interface ShellApi {
  invoke(cmd: string, args?: object): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>
}

declare global {
  interface Window {
    __shell?: ShellApi
  }
}

function shell(): ShellApi {
  const api = window.__shell
  if (!api) throw '窗口外壳不可用'
  return api
}

/** Calls a native command; rejects with the shell's message (normally a string). */
export function invoke<T = unknown>(cmd: string, args?: object): Promise<T> {
  try {
    return shell().invoke(cmd, args) as Promise<T>
  } catch (e) {
    return Promise.reject(e)
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  try {
    return shell().listen(event, handler as (payload: unknown) => void)
  } catch (e) {
    return Promise.reject(e)
  }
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

/**
 * The key under which two paths name the same file. This build runs on a
 * case-sensitive file system where "\" is a legal name character, so the
 * text is kept as it is; a Windows build maps "\" to "/" and lower-cases.
 */
export function pathKey(path: string): string {
  return path
}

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
