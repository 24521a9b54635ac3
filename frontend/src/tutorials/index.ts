import type { Component } from 'vue'

export interface TutorialStep {
  title: string
  desc: string
  duration?: number  // milliseconds; missing or 0 means the player's default
}

// A tutorial module: its scene component as the default export, and its steps.
export interface TutorialModule {
  default: Component
  steps?: unknown
}

export type TutorialLoader = () => Promise<TutorialModule>

// Tool id → loader of its tutorial module. The modules and the animation library they use are
// separate chunks, fetched only when a tutorial is first opened.
export const tutorials: ReadonlyMap<string, TutorialLoader> = new Map<string, TutorialLoader>([
  ['mark', () => import('./MarkTutorial.vue')],
  ['inspect', () => import('./InspectTutorial.vue')],
])

export function hasTutorial(toolId: string): boolean {
  return toolId !== '' && tutorials.has(toolId)
}
