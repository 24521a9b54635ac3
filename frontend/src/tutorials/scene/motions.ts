// The recurring motions of the tutorial scenes. Times are in milliseconds from the step's start;
// `gap` staggers the targets one after another. Moves and turns are always named translateX,
// translateY and rotateZ: x, y and rotate are also attributes of SVG text and shapes, which the
// animation library would change instead of the transform.
import { stagger, type Timeline } from 'animejs'
import type { Endless } from './useScene'

type Targets = Element[]
type Point = readonly [number, number]

const at = (start: number, gap = 0) => (gap ? stagger(gap, { start }) : start)

export function windowIn(tl: Timeline, targets: Targets) {
  tl.add(targets, { opacity: [0, 1], translateY: [10, 0], duration: 350 }, 0)
}

// Moves `dy` units up into place while fading in (a negative `dy` drops in from above).
export function rise(tl: Timeline, targets: Targets, start: number, { dy = 10, duration = 400, gap = 0 } = {}) {
  tl.add(targets, { opacity: [0, 1], translateY: [dy, 0], duration }, at(start, gap))
}

export function fadeIn(tl: Timeline, targets: Targets, start: number, { to = 1, duration = 250, gap = 0 } = {}) {
  tl.add(targets, { opacity: [0, to], duration }, at(start, gap))
}

export function fadeTo(tl: Timeline, targets: Targets, start: number, to: number, duration = 300) {
  tl.add(targets, { opacity: to, duration }, start)
}

export function popIn(tl: Timeline, targets: Targets, start: number, { gap = 0, from = 0.5, duration = 350 } = {}) {
  tl.add(targets, { opacity: [0, 1], scale: [from, 1], duration, ease: 'outBack(2)' }, at(start, gap))
}

export function ripple(tl: Timeline, targets: Targets, start: number) {
  tl.add(targets, { opacity: [0.9, 0], scale: [0.3, 1.8], duration: 500 }, start)
}

export function press(tl: Timeline, targets: Targets, start: number) {
  tl.add(targets, { scale: [1, 0.92], duration: 120, alternate: true, loop: 1 }, start)
}

// Grows to 1.06 and back, twice.
export function pulse(tl: Timeline, targets: Targets, start: number, half = 280) {
  tl.add(targets, { scale: [1, 1.06], duration: half, alternate: true, loop: 3, ease: 'inOutQuad' }, start)
}

export function pointerIn(tl: Timeline, targets: Targets, start: number, [x, y]: Point) {
  tl.add(targets, { translateX: [x, x], translateY: [y, y], opacity: [0, 1], duration: 200 }, start)
}

export function glide(tl: Timeline, targets: Targets, start: number, [x, y]: Point, duration = 700) {
  tl.add(targets, { translateX: x, translateY: y, duration, ease: 'inOutQuad' }, start)
}

// Glides off while fading out, easing in.
export function glideAway(tl: Timeline, targets: Targets, start: number, [x, y]: Point, duration: number) {
  tl.add(targets, { translateX: x, translateY: y, opacity: 0, duration, ease: 'inQuad' }, start)
}

export function moveY(tl: Timeline, targets: Targets, start: number, y: number, duration = 500) {
  tl.add(targets, { translateY: y, duration, ease: 'inOutQuad' }, start)
}

// A progress bar fills from the left.
export function fill(tl: Timeline, targets: Targets, start: number) {
  tl.add(targets, { scaleX: [0, 1], duration: 700, ease: 'inOutQuad' }, start)
}

export function sparkle(endless: Endless, targets: Targets, start: number, gap = 0) {
  targets.forEach((target, i) =>
    endless([target], { opacity: [0, 1], scale: [1, 1.2], duration: 600, alternate: true }, start + i * gap))
}

export function spin(endless: Endless, targets: Targets) {
  endless(targets, { rotateZ: [0, 360], duration: 800, ease: 'linear' }, 0)
}
