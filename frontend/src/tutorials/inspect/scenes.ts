import { steps } from 'animejs'
import { dropScene } from '../scene/dropScene'
import { fadeIn, fadeTo, glide, glideAway, moveY, pointerIn, popIn, ripple, rise, sparkle, windowIn } from '../scene/motions'
import type { SceneBuilder } from '../scene/useScene'

const results: SceneBuilder = (tl, $, endless) => {
  windowIn(tl, $('win'))
  rise(tl, $('row'), 150, { dy: 12, gap: 180 })
  const badges = $('badge')
  fadeIn(tl, $('mag'), 450)
  fadeIn(tl, $('band'), 500, { to: 0.85, duration: 200 })
  popIn(tl, [badges[0]], 1100)
  moveY(tl, [...$('band'), ...$('mag')], 1200, 34)
  popIn(tl, [badges[1]], 1900)
  fadeTo(tl, $('band'), 1900, 0)
  fadeTo(tl, $('mag'), 2000, 0)
  rise(tl, $('note'), 2600, { dy: 8 })
  sparkle(endless, $('sparkle'), 3000)
}

const details: SceneBuilder = (tl, $, endless) => {
  windowIn(tl, $('win'))
  rise(tl, $('card-row'), 150)
  const pointer = $('pointer')
  pointerIn(tl, pointer, 450, [310, 170])
  glide(tl, pointer, 650, [234, 46])
  ripple(tl, $('ripple'), 1400)
  tl.add($('s-caret-sign'), { rotateZ: 90, duration: 250 }, 1500)
  rise(tl, $('panel'), 1600, { dy: -8 })
  glideAway(tl, pointer, 1700, [280, 120], 500)
  rise(tl, $('kv'), 1800, { dy: 8, duration: 350, gap: 150 })
  endless($('text-caret'), { opacity: [1, 0], duration: 450, alternate: true }, 2000)
  // Typing: the clip over the text and the caret move on together in ten jumps.
  tl.add($('typed'), { width: [0, 56], duration: 700, ease: steps(10) }, 2700)
  tl.add($('text-caret'), { translateX: [0, 56], duration: 700, ease: steps(10) }, 2700)
  fadeIn(tl, $('match-hl'), 3700, { duration: 300 })
  fadeTo(tl, $('kv-other'), 3700, 0.3)
  popIn(tl, $('matches'), 3950)
  sparkle(endless, $('sparkle'), 4300)
}

export const inspectScenes: Readonly<Record<number, SceneBuilder>> = [dropScene, results, details]
