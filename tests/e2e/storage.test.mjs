// What the page keeps in local storage (sign-in, theme, last choices) outlives the window.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { env, invoke, startApp } from './app.mjs'

test('local storage written just before the window closes is there at the next start', async () => {
  const first = await startApp()
  const value = `kept-${Date.now()}`
  try {
    await first.execute('localStorage.setItem("e2e_probe", arguments[0])', [value])
    await first.send('DELETE', '/window').catch(() => {})
  } finally {
    await first.delete()
  }
  const second = await startApp()
  try {
    assert.equal(await second.execute('return localStorage.getItem("e2e_probe")'), value)
  } finally {
    await second.delete()
  }
})

test('a second copy runs beside the first, and the first still answers its page', async () => {
  const first = await startApp()
  // WebDriver drives one session at a time: the second copy runs on its own.
  const second = spawn(env.app, [], { stdio: 'ignore' })
  const exited = new Promise((resolve) => second.on('exit', (code, signal) => resolve({ code, signal })))
  try {
    const early = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 3000))])
    assert.equal(early, null, `the second copy ended: ${JSON.stringify(early)}`)
    const answer = await invoke(first, 'no_such_command')
    assert.deepEqual(answer, { ok: false, error: 'command no_such_command not found', type: 'string' })
  } finally {
    second.kill('SIGTERM')
    await exited
    await first.delete()
  }
})
