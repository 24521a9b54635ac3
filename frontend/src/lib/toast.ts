export type ToastKind = 'info' | 'ok' | 'err'

const FADE_MS = 300

export function toast(text: string, kind: ToastKind = 'info', duration = 2600): void {
  const root = document.getElementById('toast-root')
  if (!root) return
  const el = document.createElement('div')
  el.className = `toast toast-${kind}`
  // Messages may quote server or file text: never markup.
  el.textContent = text
  root.appendChild(el)
  requestAnimationFrame(() => el.classList.add('toast-show'))
  setTimeout(() => {
    el.classList.remove('toast-show')
    setTimeout(() => el.remove(), FADE_MS)
  }, duration)
}

export const toastOk = (text: string) => toast(text, 'ok', 2600)
export const toastErr = (text: string) => toast(text, 'err', 4000)
