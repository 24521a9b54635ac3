// The router's pages and the tutorials are lazy modules, compiled on their first import. On a
// busy machine that compile alone can take longer than a test is given, so a file whose tests
// reach them loads them all once before its tests: no test's time holds a first compile.
import { beforeAll } from 'vitest'
import type { RouteRecordRaw } from 'vue-router'

// Long enough for every lazy module's first compile on a loaded two-core machine.
const WARM_TIMEOUT_MS = 300_000

function routeLoaders(routes: readonly RouteRecordRaw[]): (() => unknown)[] {
  return routes.flatMap((route) => [
    ...(typeof route.component === 'function' ? [route.component as () => unknown] : []),
    ...routeLoaders(route.children ?? []),
  ])
}

export function warmLazyModules(): void {
  beforeAll(async () => {
    const [{ routes }, { tutorials }] = await Promise.all([import('../router'), import('../tutorials/index')])
    await Promise.all([...routeLoaders(routes), ...tutorials.values()].map((load) => load()))
  }, WARM_TIMEOUT_MS)
}
