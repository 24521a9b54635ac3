// The page's layers: the folders lower down never import the ones above them. lib/ (the shell's
// bridge and plain functions) and the stores know nothing of pages, tool folders, the layout or
// the route table; the shared composables and components know nothing of any page.
import { describe, expect, it } from 'vitest'

const ALLOWED: Record<string, readonly string[]> = {
  lib: ['lib'],
  stores: ['lib', 'stores'],
  composables: ['lib', 'stores', 'composables'],
  components: ['lib', 'stores', 'composables', 'components', 'styles'],
}

const sources = import.meta.glob<string>(['./**/*.ts', './**/*.vue', '!./**/*.test.ts', '!./test/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
})

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*)(['"])([^'"]+)\1/g

/** The folder under src/ that a relative import reaches, or "" for a file at the top. */
function folderOf(file: string, spec: string): string {
  const parts = file.split('/').slice(1, -1)
  for (const part of spec.split('?')[0].split('/')) {
    if (part === '..') parts.pop()
    else if (part !== '.') parts.push(part)
  }
  return parts.length > 1 ? parts[0] : ''
}

function crossings(): string[] {
  const out: string[] = []
  for (const [file, text] of Object.entries(sources)) {
    const allowed = ALLOWED[file.split('/')[1]]
    if (!allowed) continue
    for (const [, , spec] of text.matchAll(IMPORT)) {
      if (!spec.startsWith('.')) continue
      const folder = folderOf(file, spec)
      if (!allowed.includes(folder)) out.push(`${file} imports ${spec}`)
    }
  }
  return out
}

describe('layers', () => {
  it('reads the sources of every fenced folder', () => {
    const folders = new Set(Object.keys(sources).map((file) => file.split('/')[1]))
    for (const folder of Object.keys(ALLOWED)) expect(folders).toContain(folder)
  })

  it('no folder imports one above it', () => {
    expect(crossings()).toEqual([])
  })

  it('follows a relative import to its folder', () => {
    expect(folderOf('./stores/auth.ts', '../pages/login/useSignIn')).toBe('pages')
    expect(folderOf('./lib/shell.ts', '../tools')).toBe('')
    expect(folderOf('./composables/usePicker.ts', './useListeners')).toBe('composables')
    expect(folderOf('./lib/paths.ts', './records')).toBe('lib')
  })
})
