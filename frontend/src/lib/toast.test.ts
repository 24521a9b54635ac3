import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { toast, toastErr, toastOk } from './toast'

describe('toast', () => {
  let root: HTMLElement

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] })
    document.body.innerHTML = '<div id="toast-root"></div>'
    root = document.getElementById('toast-root')!
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  it('stacks newer toasts below and removes each 300 ms after it fades', () => {
    toastOk('第一条')
    toastErr('第二条')
    expect([...root.children].map((el) => [el.className, el.textContent])).toEqual([
      ['toast toast-ok', '第一条'],
      ['toast toast-err', '第二条'],
    ])
    let now = 0
    const at = (ms: number) => {
      vi.advanceTimersByTime(ms - now)
      now = ms
    }
    at(20) // one animation frame
    expect(root.querySelectorAll('.toast-show')).toHaveLength(2)

    at(2600)
    expect(root.children[0].classList.contains('toast-show')).toBe(false)
    at(2899)
    expect(root.children).toHaveLength(2)
    at(2900)
    expect([...root.children].map((el) => el.textContent)).toEqual(['第二条'])

    at(3999)
    expect(root.children[0].classList.contains('toast-show')).toBe(true)
    at(4000)
    expect(root.children[0].classList.contains('toast-show')).toBe(false)
    at(4300)
    expect(root.children).toHaveLength(0)
  })

  it('shows markup as plain text', () => {
    toast('<img src=x onerror=alert(1)>', 'info')
    expect(root.querySelector('img')).toBeNull()
    expect(root.textContent).toBe('<img src=x onerror=alert(1)>')
    expect(root.children[0].className).toBe('toast toast-info')
  })

  it('does nothing without its root', () => {
    document.body.innerHTML = ''
    expect(() => toast('x')).not.toThrow()
    expect(document.querySelectorAll('.toast')).toHaveLength(0)
  })
})
