// Closing the window in the middle of a batch: FFmpeg ends with the program and its working
// file goes; nothing keeps encoding in the user's folder.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { alive, lavfi, startApp, waitFor } from './app.mjs'

// Running FFmpeg processes whose command line names `dir`.
function ffmpegIn(dir) {
  const found = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8')
      if (cmdline.split('\0')[0].endsWith('ffmpeg') && cmdline.includes(dir)) found.push(Number(name))
    } catch { /* gone */ }
  }
  return found
}

describe('closing the window', () => {
  let session
  let work
  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'nimbrel-close-'))
    await lavfi('-i', 'testsrc=size=1280x720:rate=25', '-t', '30', '-c:v', 'libx264', '-preset', 'ultrafast',
      '-pix_fmt', 'yuv420p', path.join(work, 'long.mp4'))
    session = await startApp()
  })
  after(async () => {
    await session?.delete()
    for (const pid of ffmpegIn(work)) process.kill(pid, 'SIGKILL')
    rmSync(work, { recursive: true, force: true })
  })

  test('mid-transcode leaves no FFmpeg running and no working file', async () => {
    assert.ok(session.pid, 'the program process is known')
    await session.executeAsync(
      `const [paths, done] = arguments;
       window.__shell.invoke('transcode_videos', { paths, options: { targetCodec: 'h265', speed: 'slow' } });
       done(true)`, [[path.join(work, 'long.mp4')]])
    await waitFor(() => ffmpegIn(work).length > 0 && readdirSync(work).some((n) => n.includes('.nbtmp-')),
      { what: 'FFmpeg encoding into a working file' })
    await session.send('DELETE', '/window')
    await waitFor(() => !alive(session.pid), { timeoutMs: 20000, what: 'the program to end' })
    await waitFor(() => ffmpegIn(work).length === 0, { timeoutMs: 5000, what: 'FFmpeg to end with the program' })
    assert.deepEqual(readdirSync(work), ['long.mp4'])
  })
})
