import { computed, nextTick, onScopeDispose, ref, toValue, watch } from 'vue'
import type { Component, MaybeRefOrGetter, Ref } from 'vue'
import { animate, ended, sceneIn, sceneOut } from './transitions'

// The other steps' pictures are built this far apart while the first step plays.
export const BUILD_GAP_MS = 100

export interface StageOptions {
  open: MaybeRefOrGetter<boolean>
  sceneBox: Ref<HTMLElement | null>
  steps: MaybeRefOrGetter<readonly unknown[]>
  scene: MaybeRefOrGetter<Component | null>
  index: MaybeRefOrGetter<number>
  round: MaybeRefOrGetter<number>  // bumped by a restart
}

// The stage's pictures. Every step's picture is kept built in the stage, out of sight but laid
// out, with its timeline at its start: a slide to a step only shows its picture and plays it.
// The pictures are built one by one while the first step plays, and one not built yet before
// the slide to it starts. The shown one builds afresh when its step comes again (a restart).
export function useStage(options: StageOptions) {
  const built = ref<boolean[]>([])
  const shownIndex = ref(toValue(options.index))
  // False for one tick while the shown picture is drawn afresh.
  const fresh = ref(true)
  const sceneKey = computed(() => `${toValue(options.round)}-${toValue(options.index)}`)

  // One slide at a time: a step asked for during a slide is the one the slide ends on.
  let swapping = false
  watch(sceneKey, async () => {
    if (swapping) return
    swapping = true
    built.value[toValue(options.index)] = true
    const out = animate(options.sceneBox.value, sceneOut, 180, 'forwards')
    await ended(out)
    if (shownIndex.value === toValue(options.index)) {
      fresh.value = false
      await nextTick()
      fresh.value = true
    }
    shownIndex.value = toValue(options.index)
    swapping = false
    await nextTick()
    out?.cancel()
    animate(options.sceneBox.value, sceneIn, 180)
  })

  // The other steps' pictures while the first step plays, one at a time between slides.
  let buildTimer: ReturnType<typeof setTimeout> | undefined
  watch(() => toValue(options.scene), (component) => {
    clearTimeout(buildTimer)
    built.value = []
    let step = 0
    const next = () => {
      buildTimer = undefined
      if (step >= toValue(options.steps).length || toValue(options.scene) !== component) return
      if (!toValue(options.open)) return
      if (!swapping) built.value[step++] = true
      buildTimer = setTimeout(next, BUILD_GAP_MS)
    }
    if (component) buildTimer = setTimeout(next, BUILD_GAP_MS)
  })
  onScopeDispose(() => clearTimeout(buildTimer))

  return { built, shownIndex, fresh, sceneKey }
}
