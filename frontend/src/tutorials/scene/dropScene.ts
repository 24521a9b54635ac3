import { stagger } from 'animejs'
import type { SceneBuilder } from './useScene'
import { fadeIn, pulse, rise, sparkle, windowIn } from './motions'

// Two files fly into the drop area and become rows.
export const dropScene: SceneBuilder = (tl, $, endless) => {
  windowIn(tl, $('win'))
  pulse(tl, $('btn-main'), 350)
  tl.add($('fly'), { translateX: [-150, 0], translateY: [-95, 0], opacity: [0, 1], duration: 1050, ease: 'inOutQuad' }, stagger(250, { start: 550 }))
  fadeIn(tl, $('drop-hi'), 1700)
  tl.add($('fly'), { scale: 0.3, opacity: 0, duration: 300 }, stagger(250, { start: 1750 }))
  rise(tl, $('row'), 2250, { dy: 14, duration: 450, gap: 220 })
  tl.add($('drop-hi'), { opacity: 0, duration: 400 }, 2350)
  sparkle(endless, $('sparkle'), 3100)
}
