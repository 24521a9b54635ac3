// happy-dom times its animations on a clock of its own; this stand-in for Element.animate runs
// them on the test's (fake) timers: `finished` resolves after the duration, `cancel` rejects it.
export function animateOnTestClock(_keyframes: unknown, options?: number | KeyframeAnimationOptions): Animation {
  const ms = typeof options === 'number' ? options : Number(options?.duration ?? 0)
  let cancel!: () => void
  const finished = new Promise((resolve, reject) => {
    const timer = setTimeout(resolve, ms)
    cancel = () => (clearTimeout(timer), reject(new DOMException('cancelled', 'AbortError')))
  })
  return { finished, cancel } as unknown as Animation
}
