// The transcode page in the real program: dropped clips are probed and re-encoded by the real
// FFmpeg, with per-row percent progress, cancel, and the options kept across a reload.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { clickButton, dropPaths, lavfi, openTool, shotsBothThemes, startApp, waitFor } from './app.mjs'

const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')
const codecOf = (file) => execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name',
  '-of', 'default=nw=1:nk=1', file], { encoding: 'utf8' }).trim()
const clip = (file, seconds, size, codec) => lavfi('-i', `testsrc2=size=${size}:rate=25`, '-t', String(seconds),
  '-c:v', codec, '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', ...(codec === 'libx265' ? ['-x265-params', 'log-level=error'] : []), file)

describe('transcode tool page', () => {
  let session
  let work

  const js = (body, args) => session.execute(body, args)
  const rows = () => js(`return [...document.querySelectorAll('.transcode-page .tool-row')].map((r) => ({
    name: r.querySelector('.tool-file').textContent.trim(),
    codec: r.querySelector('.tc-codec').textContent.trim(),
    status: r.querySelector('.tool-status .badge').textContent.trim(),
    ticked: r.querySelector('input').checked,
    sub: r.querySelector('.tool-sub')?.textContent.trim() ?? '',
  }))`)
  const text = (selector) => js('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [selector])
  const ready = `const b = [...document.querySelectorAll('.transcode-page .tool-drop button')]; return b.length === 2 && !b[0].disabled`
  // Records every badge text the page shows during a batch.
  const watchBadges = () => js(`window.__seen = new Set();
    window.__seenObserver?.disconnect();
    window.__seenObserver = new MutationObserver(() => {
      for (const b of document.querySelectorAll('.transcode-page .tool-status .badge')) window.__seen.add(b.textContent.trim());
    });
    window.__seenObserver.observe(document.querySelector('.transcode-page'), { subtree: true, childList: true, characterData: true })`)
  const batchEnds = () => waitFor(() => js(`return !document.querySelector('.transcode-page .tool-counter')`),
    { timeoutMs: 180000, what: 'the batch to end' })

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'nimbrel-transcode-e2e-'))
    session = await startApp()
    await openTool(session, '/tools/transcode', ready, { transcode_target: 'h265', transcode_quality: 'compact', transcode_speed: 'fast' })
  })

  after(async () => {
    await session?.delete()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('an H.264 clip becomes an HEVC copy beside it; an HEVC clip is at the target', async () => {
    const dir = path.join(work, '短片 一')
    mkdirSync(dir)
    await clip(path.join(dir, 'x.mp4'), 4, '640x360', 'libx264')
    await clip(path.join(dir, 'already.mp4'), 1, '320x240', 'libx265')
    const before = sha(path.join(dir, 'x.mp4'))
    await dropPaths(session, [dir])
    await waitFor(async () => (await rows()).length === 2, { timeoutMs: 30000, what: 'two rows' })
    const byName = Object.fromEntries((await rows()).map((r) => [r.name, r]))
    assert.deepEqual([byName['x.mp4'].codec, byName['x.mp4'].status, byName['x.mp4'].ticked], ['H.264', '待处理', true])
    assert.deepEqual([byName['already.mp4'].codec, byName['already.mp4'].status, byName['already.mp4'].ticked], ['H.265', '已是目标编码', false])
    assert.equal(await text('.transcode-page .tool-hint'), '共 2 个 · 可转码 1 · 已是目标编码 1 · 不可处理 0')
    await shotsBothThemes(session, 'transcode-before')

    await watchBadges()
    await clickButton(session, '.transcode-page', '🎞️ 开始转码')
    await batchEnds()
    const seen = await js('return [...window.__seen]')
    assert.ok(seen.some((s) => /^转码中 \d+%$/.test(s)), JSON.stringify(seen))
    const x = (await rows()).find((r) => r.name === 'x.mp4')
    assert.equal(x.status, '完成')
    assert.match(x.sub, /^✓ x_h265\.mp4.+ → .+（[+-]?\d+%）$/)
    assert.match(await text('.transcode-page .tool-summary'), /^共 1成功 1已是目标编码 0失败 0$/)
    assert.equal(codecOf(path.join(dir, 'x_h265.mp4')), 'hevc')
    assert.equal(sha(path.join(dir, 'x.mp4')), before, 'the source is unchanged')
    await shotsBothThemes(session, 'transcode-after')
  })

  test('cancelling a longer clip leaves no working file and shows 已取消', async () => {
    const dir = path.join(work, 'long')
    mkdirSync(dir)
    await clip(path.join(dir, 'long.mp4'), 40, '1280x720', 'libx264')
    await clickButton(session, '.transcode-page', '清空列表')
    await js(`[...document.querySelectorAll('.tc-segment')].find((b) => b.textContent === '精细').click()`)
    await dropPaths(session, [dir])
    await waitFor(async () => (await rows()).length === 1, { timeoutMs: 30000, what: 'the long clip' })
    await clickButton(session, '.transcode-page', '🎞️ 开始转码')
    await waitFor(async () => /^转码中 \d+%$/.test((await rows())[0].status), { timeoutMs: 60000, intervalMs: 50, what: 'encoding' })
    await shotsBothThemes(session, 'transcode-during')
    await clickButton(session, '.transcode-page', '⏹ 取消转码')
    assert.equal(await js(`return [...document.querySelectorAll('.transcode-page button')].some((b) => b.textContent.trim() === '正在取消…' && b.disabled)`), true)
    await batchEnds()
    assert.match(await text('.transcode-page .tool-summary'), /已取消 1/)
    const [row] = await rows()
    assert.deepEqual([row.status, row.ticked, row.sub], ['待处理', true, '已取消'])
    assert.deepEqual(readdirSync(dir), ['long.mp4'])
  })

  test('the options survive a reload', async () => {
    await session.refresh()
    await waitFor(() => js(ready), { timeoutMs: 60000, what: 'the page after reload' })
    assert.deepEqual(await js(`return [...document.querySelectorAll('.tc-segment.is-on')].map((b) => b.textContent)`),
      ['H.265 (HEVC)', '高压缩', '精细'])
    assert.equal(await js('return localStorage.getItem("transcode_speed")'), 'slow')
  })
})
