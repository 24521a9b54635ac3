import { createTimeline, type AnimationParams, type Timeline } from 'animejs'
import { computed, inject, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { SCENE_ACTIVE } from './active'
import './scene.css'

export interface SceneProps {
  step: number
  playing: boolean
  // False while the player keeps the scene built but out of sight, ready for its step.
  shown?: boolean
}

// Elements of the scene's picture by class name; naming none is a fault of the scene.
export type Select = (name: string) => Element[]
// Adds a motion that repeats without end (spinner, sparkle, float, blink).
export type Endless = (targets: Element[], params: AnimationParams, position: number) => void
export type SceneBuilder = (tl: Timeline, $: Select, endless: Endless) => void

export const reducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches

// A scene taken out of sight builds its timeline afresh after this long, once the slide to the
// next picture is over, so it is ready at its start when shown again.
const REBUILD_MS = 500

// Builds and plays the animation of the scene's current step on a fresh timeline. The
// component attaches `root` to its picture's <svg>. A scene that is not shown builds its
// timeline at its start and holds it there; shown, it only has to play.
export function useScene(props: SceneProps, scenes: Readonly<Record<number, SceneBuilder>>) {
  const root = ref<SVGSVGElement | null>(null)
  const active = inject(SCENE_ACTIVE, computed(() => true))
  const shown = computed(() => props.shown !== false)
  let timeline: Timeline | null = null
  let still = false
  // Built and not played since: the picture is at its start.
  let fresh = false
  let rebuild: ReturnType<typeof setTimeout> | undefined

  function kill() {
    clearTimeout(rebuild)
    rebuild = undefined
    timeline?.cancel()
    timeline = null
  }

  function play() {
    if (!timeline || still || !props.playing || !shown.value) return
    fresh = false
    timeline.play()
  }

  function build() {
    // A picture built again (shown again, or its step changed) goes back to how it was drawn
    // before its motions start from there.
    timeline?.revert()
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
    fresh = true
    if (still) tl.seek(tl.duration).pause()
    else play()
  }

  onMounted(build)
  watch(() => props.step, build, { flush: 'post' })
  watch(
    () => props.playing,
    (playing) => {
      if (playing) play()
      else if (!still) timeline?.pause()
    },
  )
  watch(shown, (now) => {
    if (now) {
      if (timeline && fresh) play()
      else build()
    } else if (timeline && !still) {
      timeline.pause()
      if (!fresh) rebuild = setTimeout(build, REBUILD_MS)
    }
  })
  watch(active, (open) => open || kill())
  onBeforeUnmount(kill)

  return { root }
}
