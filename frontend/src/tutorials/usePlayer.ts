import { computed, onScopeDispose, ref, shallowRef, watch, type Component } from 'vue'
import { tutorials as defaultTable, type TutorialLoader, type TutorialStep } from './index'

export const TICK_MS = 50
export const DEFAULT_STEP_MS = 6000

export const NO_TUTORIAL = '该模块暂未提供教程'
export const EMPTY_TUTORIAL = '教程内容为空'
export const LOAD_FAILED = '教程加载失败，请关闭后重试'

export interface PlayerOptions {
  open: () => boolean
  toolId: () => string
  close: () => void
  table?: ReadonlyMap<string, TutorialLoader>
  target?: Window  // where keys are listened for
  active?: () => boolean  // keys are read only while it holds (no other dialog above the player)
}

// The player's state machine: loading a tutorial module, the 50 ms step timer, play and pause,
// steps and keys. The dialog draws it.
export function usePlayer(options: PlayerOptions) {
  const table = options.table ?? defaultTable
  const target = options.target ?? window

  const loading = ref(false)
  const message = ref('')
  const steps = shallowRef<TutorialStep[]>([])
  const scene = shallowRef<Component | null>(null)
  const index = ref(0)
  const playing = ref(false)
  const elapsed = ref(0)
  // Bumped by every restart, so a one-step tutorial's scene is drawn afresh as well.
  const round = ref(0)

  const current = computed<TutorialStep | null>(() => steps.value[index.value] ?? null)
  const stepLength = computed(() => current.value?.duration || DEFAULT_STEP_MS)
  const last = computed(() => index.value >= steps.value.length - 1)
  const finished = computed(() => !playing.value && last.value && elapsed.value >= stepLength.value)
  const progress = computed(() => Math.min(100, (elapsed.value / stepLength.value) * 100))

  // Each load answers only the opening that asked for it: a slow module of an earlier opening
  // must not replace the tutorial opened since.
  let loadId = 0
  async function load() {
    const id = ++loadId
    steps.value = []
    scene.value = null
    message.value = ''
    const loader = table.get(options.toolId())
    if (!loader) {
      loading.value = false
      message.value = NO_TUTORIAL
      return
    }
    loading.value = true
    try {
      const module = await loader()
      if (id !== loadId) return
      scene.value = module.default
      steps.value = Array.isArray(module.steps) ? (module.steps as TutorialStep[]) : []
      if (steps.value.length === 0) message.value = EMPTY_TUTORIAL
    } catch {
      if (id === loadId) message.value = LOAD_FAILED
    } finally {
      if (id === loadId) loading.value = false
    }
  }

  function goTo(n: number) {
    if (steps.value.length === 0) return
    index.value = Math.min(Math.max(n, 0), steps.value.length - 1)
    elapsed.value = 0
  }

  function restart() {
    round.value++
    goTo(0)
    playing.value = true
  }

  function togglePlay() {
    if (finished.value) restart()
    else playing.value = !playing.value
  }

  // The primary button: restart when finished, close on the last step, else the next step.
  function primary() {
    if (finished.value) restart()
    else if (last.value) options.close()
    else goTo(index.value + 1)
  }

  function tick() {
    if (!playing.value || steps.value.length === 0) return
    elapsed.value += TICK_MS
    if (elapsed.value < stepLength.value) return
    if (last.value) {
      elapsed.value = stepLength.value
      playing.value = false
    } else {
      goTo(index.value + 1)
    }
  }

  function onKey(event: KeyboardEvent) {
    if (options.active && !options.active()) return
    switch (event.key) {
      case 'Escape':
        options.close()
        break
      case 'ArrowRight':
        goTo(index.value + 1)
        break
      case 'ArrowLeft':
        goTo(index.value - 1)
        break
      case ' ':
        event.preventDefault()
        togglePlay()
        break
    }
  }

  let timer: ReturnType<typeof setInterval> | undefined
  function stop() {
    target.removeEventListener('keydown', onKey)
    if (timer !== undefined) clearInterval(timer)
    timer = undefined
  }

  function start() {
    index.value = 0
    elapsed.value = 0
    playing.value = true
    void load()
    stop()
    target.addEventListener('keydown', onKey)
    timer = setInterval(tick, TICK_MS)
  }

  watch(options.open, (open) => (open ? start() : stop()), { immediate: true })
  onScopeDispose(stop)

  return {
    loading, message, steps, scene, index, playing, elapsed, round,
    current, stepLength, last, finished, progress,
    goTo, restart, togglePlay, primary,
  }
}
