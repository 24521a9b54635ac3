import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from './router'
import { useAuthStore } from './stores/auth'
import { toolGroups, toolRegistry } from './tools'
import { warmLazyModules } from './test/warmLazyModules'

warmLazyModules()

function signIn() {
  const auth = useAuthStore()
  auth.setToken('tok', 'jwt')
}

async function land(path: string) {
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  return router.currentRoute.value
}

describe('navigation guard', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    useAuthStore().initializeAuth()
  })

  it.each([
    ['/', '/login', { redirect: '/' }],
    ['/tools/inspect', '/login', { redirect: '/tools/inspect' }],
    ['/tools/mark?x=1#row', '/login', { redirect: '/tools/mark?x=1#row' }],
    ['/nothing', '/login', { redirect: '/' }],
    ['/login', '/login', {}],
  ])('signed out, %s lands on %s', async (path, landed, query) => {
    const route = await land(path)
    expect(route.path).toBe(landed)
    expect(route.query).toEqual(query)
  })

  it.each([
    ['/login', '/', 'home'],
    ['/login?redirect=/tools/mark', '/', 'home'],
    ['/nothing', '/', 'home'],
    ['/tools/transcode', '/tools/transcode', 'transcode'],
  ])('signed in, %s lands on %s', async (path, landed, name) => {
    signIn()
    const route = await land(path)
    expect(route.path).toBe(landed)
    expect(route.name).toBe(name)
  })

  it('tool routes carry their id and title', async () => {
    signIn()
    const router = createAppRouter(createMemoryHistory())
    for (const tool of toolRegistry) {
      await router.push(tool.route)
      expect(router.currentRoute.value.meta).toMatchObject({ toolId: tool.id, title: tool.name })
    }
  })
})

describe('toolGroups', () => {
  it('groups by first occurrence of the category, in registry order', () => {
    expect(toolGroups().map((g) => [g.category, g.tools.map((t) => t.id)])).toEqual([
      ['标签工具', ['mark', 'inspect']],
      ['视频工具', ['transcode']],
    ])
  })
})
