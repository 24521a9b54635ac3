import { createTimeline, type AnimationParams, type Timeline } from 'animejs'
import { computed, inject, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { SCENE_ACTIVE } from './active'
import './scene.css'

export interface SceneProps {
  step: number
  playing: boolean
}

// Elements of the scene's picture by class name; naming none is a fault of the scene.
export type Select = (name: string) => Element[]
// Adds a motion that repeats without end (spinner, sparkle, float, blink).
export type Endless = (targets: Element[], params: AnimationParams, position: number) => void
export type SceneBuilder = (tl: Timeline, $: Select, endless: Endless) => void

export const reducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches

// Builds and plays the animation of the scene's current step on a fresh timeline. The
// component attaches `root` to its picture's <svg>.
export function useScene(props: SceneProps, scenes: Readonly<Record<number, SceneBuilder>>) {
  const root = ref<SVGSVGElement | null>(null)
  const active = inject(SCENE_ACTIVE, computed(() => true))
  let timeline: Timeline | null = null
  let still = false

  function kill() {
    timeline?.cancel()
    timeline = null
  }

  function build() {
    kill()
    const make = scenes[props.step]
    const el = root.value
    if (!make || !el?.isConnected || !active.value) return
    // With reduced motion the picture jumps to its end; motions without an end have none to
    // jump to, so they are left out and their elements hold still where they rest.
    still = reducedMotion()
    const $: Select = (name) => {
      const found = [...el.querySelectorAll(`.${name}`)]
      if (found.length === 0) throw new Error(`scene ${props.step}: no element .${name}`)
      return found
    }
    // A composing timeline renders itself twice for every motion added, and reads styles back
    // after each render. A scene's motions give their start values or follow an earlier motion
    // of the same element and property, which the timeline knows without rendering: it is
    // rendered once, at its start, when complete.
    const tl = createTimeline({ autoplay: false, composition: false, defaults: { ease: 'outCubic' } })
    const endless: Endless = (targets, params, position) => {
      if (!still) tl.add(targets, { ...params, loop: true }, position)
    }
    make(tl, $, endless)
    tl.init(true)
    timeline = tl
    if (still) tl.seek(tl.duration).pause()
    else if (props.playing) tl.play()
  }

  onMounted(build)
  watch(() => props.step, build, { flush: 'post' })
  watch(
    () => props.playing,
    (playing) => {
      if (!timeline || still) return
      if (playing) timeline.play()
      else timeline.pause()
    },
  )
  watch(active, (open) => open || kill())
  onBeforeUnmount(kill)

  return { root }
}
