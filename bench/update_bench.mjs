// Update benchmark on the real program: a 64 MiB package from the loopback update server,
// downloaded, verified and installed (targets: under 3 s, and the page's script thread never
// blocked for more than 50 ms meanwhile). Runs an install in a temporary prefix.
// Run: tests/e2e/run build bench/update_bench.mjs [rounds]
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { randomBytes } from 'node:crypto'
import { Session, fetchFresh, waitFor } from '../tests/e2e/webdriver.mjs'

const driver = process.env.NIMBREL_E2E_DRIVER
const server = process.env.NIMBREL_E2E_UPDATE_SERVER
const build = path.dirname(path.dirname(process.env.NIMBREL_E2E_APP))
const rounds = Number(process.argv[2] ?? 3)
const SIZE = 64 * 1024 * 1024

const prefix = mkdtempSync(path.join(tmpdir(), 'nimbrel-bench-'))
const post = (route, body) => fetchFresh(new URL(route, server), { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json())
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

try {
  // A program that does nothing, padded to 64 MiB with random bytes.
  const head = Buffer.from('#!/bin/sh\nexit 0\n')
  const packageFile = path.join(prefix, 'package')
  writeFileSync(packageFile, Buffer.concat([head, randomBytes(SIZE - head.length)]))

  const times = []
  const blocks = []
  for (let round = 0; round < rounds; round++) {
    execFileSync('cmake', ['--install', build, '--prefix', prefix], { stdio: 'ignore' })
    const installed = path.join(prefix, 'lib', 'nimbrel', 'nimbrel')
    await post('/__test/release', { version: `9.0.${round}`, packageFile })
    const session = await Session.start(driver, { binary: installed, args: ['--automation'] })
    try {
      await waitFor(() => session.execute('return document.readyState === "complete" && !!window.__shell'))
      // Straight through the shell, so the program isn't restarted at the end; the page's
      // script thread is watched by a 5 ms timer whose longest gap is the longest block.
      const result = await session.executeAsync(`
        const done = arguments[0]
        const shell = window.__shell
        let last = performance.now(), worst = 0, events = 0
        const watch = setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last); last = now }, 5)
        ;(async () => {
          // The same watch with nothing going on, for comparison.
          await new Promise((r) => setTimeout(r, 1500))
          const idle = worst
          worst = 0
          const update = await shell.invoke('updater:check')
          const unlisten = await shell.listen('updater://download-progress', () => { events++ })
          const begun = performance.now()
          await shell.invoke('updater:download_and_install', { id: update.id })
          const ms = performance.now() - begun
          unlisten()
          clearInterval(watch)
          done({ ms, worst, idle, events })
        })().catch((e) => { clearInterval(watch); done({ error: String(e) }) })`)
      if (result.error) throw new Error(result.error)
      if (statSync(installed).size !== SIZE) throw new Error('the executable was not replaced')
      times.push(result.ms)
      blocks.push(result.worst)
      console.log(`round ${round + 1}: download, verify and install ${result.ms.toFixed(0)} ms, ` +
        `longest block of the page ${result.worst.toFixed(1)} ms ` +
        `(idle: ${result.idle.toFixed(1)} ms), ${result.events} progress events`)
    } finally {
      await session.delete().catch(() => {})
    }
  }
  console.log(`64 MiB package over loopback, ${rounds} rounds: median ${median(times).toFixed(0)} ms (target < 3000), ` +
    `longest page block ${Math.max(...blocks).toFixed(1)} ms (target <= 50)`)
} finally {
  await post('/__test/reset', {}).catch(() => {})
  rmSync(prefix, { recursive: true, force: true })
}
