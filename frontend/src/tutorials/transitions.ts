// The player's enter and leave motions, through the Web Animations API. Vue's <Transition>
// (and <Teleport>) would add their code to the page's first script, which every start
// downloads, for a dialog that most starts never open.

export function animate(
  el: Element | null | undefined,
  keyframes: Keyframe[],
  ms: number,
  fill: FillMode = 'none',
): Animation | null {
  if (!el || typeof el.animate !== 'function') return null
  return el.animate(keyframes, { duration: ms, easing: 'ease', fill })
}

// Resolves true when the motion ran to its end (or there was none), false when it was cancelled.
export function ended(animation: Animation | null): Promise<boolean> {
  return animation ? animation.finished.then(() => true, () => false) : Promise.resolve(true)
}

export const overlayIn: Keyframe[] = [{ opacity: 0 }, { opacity: 1 }]
export const overlayOut: Keyframe[] = [{ opacity: 1 }, { opacity: 0 }]
export const dialogIn: Keyframe[] = [{ transform: 'translateY(8px) scale(.96)' }, { transform: 'none' }]
export const sceneOut: Keyframe[] = [{ opacity: 1, transform: 'none' }, { opacity: 0, transform: 'translateX(-14px)' }]
export const sceneIn: Keyframe[] = [{ opacity: 0, transform: 'translateX(14px)' }, { opacity: 1, transform: 'none' }]
