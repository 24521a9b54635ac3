// Paths as the native side reads them. The page runs in the Linux shell only, so its rule is
// Linux's: "/" alone separates, and "\" is a character of a name like any other. And the paths
// that a dialog gives or a drop carries.
import { isObject } from './records'

/**
 * The key under which two paths name the same file, as the native side keys
 * them: the path's lexical form, where runs of "/" are one and "." components
 * go ("/dir//a.jpg" and "/dir/./a.jpg" are "/dir/a.jpg"); ".." stays, since a
 * link before it names something else. Case and "\" are kept. The table both
 * sides test is tests/fixtures/path_keys.json.
 */
export function pathKey(path: string): string {
  if (path === '') return ''
  const parts = path.split('/')
  const last = parts[parts.length - 1]
  const kept = parts.filter((part) => part !== '' && part !== '.')
  let key = (path.startsWith('/') ? '/' : '') + kept.join('/')
  if (kept.length > 0 && (last === '' || last === '.')) key += '/'
  return key === '' ? '.' : key
}

/** The text after the last "/", or the whole text when it holds none. */
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1)
}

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
