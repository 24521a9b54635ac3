import { stagger } from 'animejs'
import { dropScene } from '../scene/dropScene'
import {
  fadeIn, fadeTo, fill, glide, glideAway, moveY, pointerIn, popIn, press, pulse, ripple, rise, sparkle, spin, windowIn,
} from '../scene/motions'
import type { SceneBuilder } from '../scene/useScene'

const probe: SceneBuilder = (tl, $, endless) => {
  windowIn(tl, $('win'))
  spin(endless, $('spinner'))
  rise(tl, $('row'), 150, { dy: 12, gap: 150 })
  const scan = [...$('band'), ...$('mag')]
  const badges = $('badge')
  fadeIn(tl, $('mag'), 500)
  fadeIn(tl, $('band'), 600, { to: 0.85, duration: 200 })
  popIn(tl, [badges[0]], 1150)
  moveY(tl, scan, 1200, 32)
  popIn(tl, [badges[1]], 1950)
  moveY(tl, scan, 2000, 64)
  fadeTo(tl, $('band'), 2600, 0)
  fadeTo(tl, $('mag'), 2700, 0)
  popIn(tl, [badges[2]], 2750)
  fadeTo(tl, $('busy'), 3100, 0, 250)
  popIn(tl, $('done'), 3300)
  sparkle(endless, $('sparkle'), 3700)
}

const select: SceneBuilder = (tl, $, endless) => {
  windowIn(tl, $('win'))
  rise(tl, $('line'), 150, { gap: 120 })
  const pointer = $('pointer')
  const ripples = $('ripple')
  pointerIn(tl, pointer, 550, [320, 170])
  glide(tl, pointer, 750, [138, 44])
  press(tl, $('btn-all'), 1500)
  ripple(tl, [ripples[0]], 1500)
  fadeIn(tl, $('check-fill'), 1750, { duration: 180, gap: 180 })
  popIn(tl, $('tick'), 1850, { from: 0.4, duration: 250, gap: 180 })
  glide(tl, pointer, 2400, [132, 136], 600)
  ripple(tl, [ripples[1]], 3050)
  fadeIn(tl, $('sw-fill'), 3150, { duration: 200 })
  tl.add($('knob'), { translateX: 11, duration: 250 }, 3150)
  fadeIn(tl, $('knob-on'), 3150)
  popIn(tl, $('count'), 3550)
  sparkle(endless, $('sparkle'), 3900)
}

const run: SceneBuilder = (tl, $, endless) => {
  windowIn(tl, $('win'))
  spin(endless, $('spinner'))
  rise(tl, $('line'), 150, { gap: 120 })
  const pointer = $('pointer')
  const bars = $('bar')
  pulse(tl, $('btn-go'), 200, 250)
  pointerIn(tl, pointer, 450, [310, 170])
  glide(tl, pointer, 650, [148, 42])
  press(tl, $('btn-go'), 1400)
  ripple(tl, $('ripple'), 1400)
  fadeIn(tl, $('busy'), 1600)
  glideAway(tl, pointer, 1700, [210, 120], 600)
  fill(tl, [bars[0]], 1800)
  popIn(tl, $('done-1'), 2600)
  fill(tl, [bars[1]], 2800)
  popIn(tl, $('tagged'), 2850)
  popIn(tl, $('done-3'), 3600)
  fadeTo(tl, $('busy'), 3900, 0, 250)
  popIn(tl, $('sum'), 4050, { gap: 150 })
  sparkle(endless, $('sparkle'), 4400)
}

const output: SceneBuilder = (tl, $, endless) => {
  rise(tl, $('src'), 100, { dy: 12 })
  const chevrons = $('chev')
  tl.add(chevrons, { opacity: 1, duration: 250 }, stagger(180, { start: 800 }))
  chevrons.forEach((chevron, i) =>
    endless([chevron], { opacity: [1, 0.15], duration: 250, alternate: true, loopDelay: 400 }, 800 + i * 180 + 650))
  tl.add($('copy'), { translateX: [-160, 0], opacity: [0, 1], duration: 700, ease: 'outExpo' }, 1200)
  tl.add($('stamp'), { opacity: [0, 1], scale: [1.9, 1], rotateZ: [-14, 0], duration: 500, ease: 'outBack(1.7)' }, 2200)
  sparkle(endless, $('sparkle'), 2800, 300)
  rise(tl, $('caption'), 3000)
  endless($('copy'), { translateY: [0, -4], duration: 1200, alternate: true, ease: 'inOutSine' }, 3300)
}

export const markScenes: Readonly<Record<number, SceneBuilder>> = [dropScene, probe, select, run, output]
