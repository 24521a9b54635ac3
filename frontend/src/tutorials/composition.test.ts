// The scenes build their timelines without composing them at each added motion (useScene). That
// is only right while every motion gives its start values or follows an earlier motion of the
// same element and property: then each picture is the same at every moment either way.
import { expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { createTimeline } from 'animejs'
import { computed, type Component } from 'vue'
import InspectTutorial from './InspectTutorial.vue'
import MarkTutorial from './MarkTutorial.vue'
import { inspectScenes } from './inspect/scenes'
import { markScenes } from './mark/scenes'
import { SCENE_ACTIVE } from './scene/active'
import type { SceneBuilder } from './scene/useScene'

const cases = [
  ...Object.entries(markScenes).map(([i, build]) => ['MarkTutorial', Number(i) + 1, MarkTutorial, build] as const),
  ...Object.entries(inspectScenes).map(([i, build]) => ['InspectTutorial', Number(i) + 1, InspectTutorial, build] as const),
]

// Every element's inline style once built, then every 50 ms of the step's first 7 s.
function frames(scene: Component, step: number, build: SceneBuilder, composition: boolean): string[][] {
  // Mounted inactive, so the scene builds no timeline of its own.
  const wrapper = mount(scene, {
    props: { step, playing: false },
    attachTo: document.body,
    global: { provide: { [SCENE_ACTIVE as symbol]: computed(() => false) } },
  })
  const root = wrapper.element as Element
  const tl = createTimeline({ autoplay: false, composition, defaults: { ease: 'outCubic' } })
  build(tl, (name) => [...root.querySelectorAll(`.${name}`)], (targets, params, position) => {
    tl.add(targets, { ...params, loop: true }, position)
  })
  if (!composition) tl.init(true)
  const snap = () => [...root.querySelectorAll('*')].map((e) => e.getAttribute('style') ?? '')
  const out = [snap()]
  for (let t = 0; t <= 7000; t += 50) {
    tl.seek(t)
    out.push(snap())
  }
  tl.cancel()
  wrapper.unmount()
  return out
}

it.each(cases)('%s step %i shows the same picture at every moment, composed or not', (_, n, scene, build) => {
  expect(frames(scene, n - 1, build, false)).toEqual(frames(scene, n - 1, build, true))
})
