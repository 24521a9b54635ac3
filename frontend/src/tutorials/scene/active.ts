import type { InjectionKey, Ref } from 'vue'

// Whether the player that shows a scene is open. A closing player keeps its last scene on
// screen while it fades out; the scene stops its timeline as soon as this turns false.
// Kept apart from useScene so the player doesn't pull in the animation library.
export const SCENE_ACTIVE: InjectionKey<Readonly<Ref<boolean>>> = Symbol('scene-active')
