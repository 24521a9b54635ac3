import {
  createRouter,
  createWebHashHistory,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type RouteRecordRaw,
  type RouterHistory,
} from 'vue-router'
import { toolRegistry } from './tools'
import { useAuthStore } from './stores/auth'

export const routes: RouteRecordRaw[] = [
  { path: '/login', name: 'login', component: () => import('./pages/login/Login.vue'), meta: { public: true } },
  {
    path: '/',
    component: () => import('./layout/AppShell.vue'),
    children: [
      { path: '', name: 'home', component: () => import('./pages/Home.vue') },
      ...toolRegistry.map((tool) => ({
        path: tool.route.replace(/^\//, ''),
        name: tool.id,
        component: tool.component,
        meta: { toolId: tool.id, title: tool.name },
      })),
    ],
  },
  { path: '/:pathMatch(.*)*', redirect: '/' },
]

export function navigationGuard(to: RouteLocationNormalized): RouteLocationRaw | true {
  const auth = useAuthStore()
  auth.touchSession()
  if (to.meta.public !== true && !auth.isAuthenticated) {
    return { path: '/login', query: { redirect: to.fullPath } }
  }
  if (to.path === '/login' && auth.isAuthenticated) return '/'
  return true
}

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  router.beforeEach(navigationGuard)
  return router
}
