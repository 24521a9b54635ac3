// Reading the paths a dialog gives or a drop carries, and the texts of failures.
import { isObject } from '../lib/records'

export interface ReadPathsOptions {
  /**
   * Also take the `path` of an object value (what some dialogs give). Off, only
   * texts count: a text gives itself, a list its texts, anything else nothing.
   */
  objects?: boolean
}

/** Paths from a dialog answer or a drop payload: nothing, one value or a list; empty texts are dropped. */
export function readPaths(value: unknown, { objects = true }: ReadPathsOptions = {}): string[] {
  const items = Array.isArray(value) ? value : value === null || value === undefined ? [] : [value]
  const out: string[] = []
  for (const item of items) {
    const path = typeof item === 'string' ? item : objects && isObject(item) && typeof item.path === 'string' ? item.path : ''
    if (path !== '') out.push(path)
  }
  return out
}

/** The text of a rejected call: the value when text, else its message, else its text form. */
export function rejectionText(e: unknown): string {
  if (typeof e === 'string') return e
  if (isObject(e) && typeof e.message === 'string') return e.message
  return String(e)
}
