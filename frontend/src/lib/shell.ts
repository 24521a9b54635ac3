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
