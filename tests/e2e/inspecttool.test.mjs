// The inspect page in the real program: dropped files are read by the real ExifTool and shown
// as cards, with the compliance keyword found where ExifTool wrote it.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { dropPaths, exiftoolPath, lavfi, openTool, shotsBothThemes, startApp, waitFor } from './app.mjs'

const KEYWORD = 'contains-synthetic-performer'

describe('inspect tool page', () => {
  let session
  let work
  let media

  const js = (body, args) => session.execute(body, args)
  const cards = () => js(`return [...document.querySelectorAll('.ins-card')].map((c) => ({
    name: c.querySelector('.ins-name').textContent.trim(),
    state: c.querySelector('.ins-state').textContent.trim(),
    chips: [...c.querySelectorAll('.ins-chip')].map((x) => [x.textContent.trim(), x.classList.contains('is-keyword')]),
    icon: c.querySelector('.ins-icon').textContent.trim(),
    type: c.querySelector('.ins-type')?.textContent.trim() ?? null,
    open: c.querySelector('.ins-toggle')?.getAttribute('aria-expanded') ?? null,
    filter: c.querySelector('.ins-filter')?.value ?? null,
    tags: c.querySelectorAll('.ins-tag').length,
  }))`)
  const card = async (name) => (await cards()).find((c) => c.name === name)
  const idle = () => waitFor(() => js(`return !document.querySelector('.inspect-page .tool-drop.is-working')`),
    { timeoutMs: 60000, what: 'the inspection to end' })

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'nimbrel-inspect-e2e-'))
    media = path.join(work, '检测 素材')
    mkdirSync(media)
    const still = ['-i', 'testsrc=size=160x120:rate=10', '-frames:v', '1']
    await lavfi(...still, path.join(media, 'marked.jpg'))
    execFileSync(exiftoolPath(), ['-q', '-overwrite_original', `-XMP-dc:Subject=${KEYWORD}`, '-XMP-dc:Subject=beach', path.join(media, 'marked.jpg')])
    await lavfi(...still, path.join(media, 'plain.png'))
    await lavfi('-i', 'testsrc=size=320x240:rate=25', '-t', '1', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', path.join(media, 'clip.mp4'))
    writeFileSync(path.join(media, 'notes.jpg'), '这不是图片\n')
    session = await startApp()
    await openTool(session, '/tools/inspect', `return !!document.querySelector('.inspect-page .ins-keyword')`)
  })

  after(async () => {
    await session?.delete()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('a dropped folder gives one card per file with its badge, the counts and the keyword chip', async () => {
    await dropPaths(session, [media])
    await waitFor(async () => (await cards()).length === 4, { timeoutMs: 60000, what: 'four cards' })
    await idle()
    const byName = Object.fromEntries((await cards()).map((c) => [c.name, c]))
    assert.equal(byName['marked.jpg'].state, '✓ 已含合规标签')
    assert.deepEqual(byName['marked.jpg'].chips.filter(([, hit]) => hit), [[KEYWORD, true]])
    assert.ok(byName['marked.jpg'].chips.some(([text, hit]) => text === 'beach' && !hit))
    assert.equal(byName['plain.png'].state, '未含合规标签')
    assert.equal(byName['clip.mp4'].state, '未含合规标签')
    // ExifTool reads a text file named .jpg as text: a card of its own kind, not a failure.
    assert.equal(byName['notes.jpg'].state, '未含合规标签')
    assert.equal(byName['notes.jpg'].type, 'TXT')
    assert.equal(byName['notes.jpg'].icon, '📄')
    assert.equal(byName['clip.mp4'].icon, '🎬')
    assert.equal(await js(`return document.querySelector('.inspect-page .tool-summary').textContent.trim()`),
      '共 4 个文件已含标签 1未含标签 3读取失败 0')
    assert.equal(await js(`return [...document.querySelectorAll('.ins-card')].filter((c) => c.querySelector('.ins-tag')).length`), 0)
    await shotsBothThemes(session, 'inspect-cards')
  })

  test('the full tag list opens, filters, and keeps both when the file is dropped again', async () => {
    const opened = await js(`const c = [...document.querySelectorAll('.ins-card')].find((x) => x.querySelector('.ins-name').textContent.trim() === 'marked.jpg');
      c.querySelector('.ins-toggle').click(); return true`)
    assert.ok(opened)
    await waitFor(async () => (await card('marked.jpg')).tags > 0, { what: 'the tag rows' })
    const all = (await card('marked.jpg')).tags
    await js(`const input = document.querySelector('.ins-card .ins-filter'); input.value = 'subject'; input.dispatchEvent(new Event('input'))`)
    await waitFor(async () => (await card('marked.jpg')).tags < all, { what: 'the filtered rows' })
    const names = await js(`return [...document.querySelectorAll('.ins-card .ins-tag')].map((t) => t.textContent)`)
    assert.ok(names.every((t) => t.toLowerCase().includes('subject')), JSON.stringify(names))
    await shotsBothThemes(session, 'inspect-open')

    await dropPaths(session, [path.join(media, 'marked.jpg')])
    await idle()
    const again = await card('marked.jpg')
    assert.equal((await cards()).length, 4)
    assert.equal(again.open, 'true')
    assert.equal(again.filter, 'subject')
    assert.equal(again.tags, names.length)
  })

  test('more than 50 files give the banner and keep the cards', async () => {
    const many = path.join(work, 'many')
    mkdirSync(many)
    for (let i = 0; i < 51; i++) copyFileSync(path.join(media, 'plain.png'), path.join(many, `p${i}.png`))
    await dropPaths(session, [many])
    await waitFor(() => js(`return document.querySelector('.inspect-page .tool-error-text')?.textContent ?? ''`),
      { timeoutMs: 30000, what: 'the banner' })
    assert.match(await js(`return document.querySelector('.inspect-page .tool-error-text').textContent`), /^检测失败：.*50/)
    assert.equal((await cards()).length, 4)
  })
})
