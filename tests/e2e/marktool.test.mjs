// The mark page in the real program: files dropped onto the window are probed by the real
// ExifTool, marked and unmarked on disk, with progress shown per row.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { env, invoke, lavfi, screenshot, setLocalStorage, shotsBothThemes, signInItems, startApp, waitFor } from './app.mjs'

const KEYWORD = 'contains-synthetic-performer'
const exiftool = path.join(path.dirname(env.app), 'exiftool', 'exiftool')

// A folder with every kind the page must tell apart, and a text file it must leave out.
async function makeMedia(dir) {
  mkdirSync(dir, { recursive: true })
  const still = ['-i', 'testsrc=size=160x120:rate=10', '-frames:v', '1']
  await lavfi(...still, path.join(dir, 'a.jpg'))
  await lavfi(...still, path.join(dir, 'b.png'))
  await lavfi(...still, '-c:v', 'libwebp', path.join(dir, 'c.webp'))
  // Large enough that a batch lasts long enough to be seen running.
  await lavfi('-i', 'testsrc=size=1280x720:rate=25', '-t', '6', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-b:v', '30M', '-pix_fmt', 'yuv420p', path.join(dir, 'd.mp4'))
  await lavfi('-i', 'testsrc=size=640x360:rate=25', '-t', '4', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-b:v', '20M', '-pix_fmt', 'yuv420p', path.join(dir, 'e.mkv'))
  await lavfi(...still, path.join(dir, '样片 01 测试.jpg'))
  writeFileSync(path.join(dir, '说明.txt'), '不是媒体文件\n')
}

const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')
const subjects = (file) => execFileSync(exiftool, ['-s3', '-XMP-dc:Subject', file], { encoding: 'utf8' }).trim()

describe('mark tool page', () => {
  let session
  let work
  let media

  const js = (body, args) => session.execute(body, args)
  const rows = () => js(`return [...document.querySelectorAll('.tool-row')].map((r) => ({
    name: r.querySelector('.tool-file').textContent.trim(),
    path: r.querySelector('.tool-file').title,
    type: r.querySelector('.tool-chip')?.textContent.trim() ?? null,
    kind: r.querySelector('.mk-kind')?.textContent.trim() ?? null,
    sub: r.querySelector('.tool-sub')?.textContent.trim() ?? '',
    status: r.querySelector('.tool-status .badge').textContent.trim(),
  }))`)
  const text = (selector) => js('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [selector])
  const clickButton = (label) => js(`const b = [...document.querySelectorAll('.mark-page button')]
    .find((x) => x.textContent.trim().startsWith(arguments[0]));
    if (!b) throw new Error('no button ' + arguments[0]); b.click()`, [label])
  const drop = async (paths) => {
    const sent = await invoke(session, 'automation:emit', { event: 'shell://drop', payload: { paths } })
    assert.equal(sent.ok, true, JSON.stringify(sent))
  }
  const theme = () => js('return document.documentElement.dataset.theme')
  const toggleTheme = () => js(`document.querySelector('button[title^="切换到"]').click()`)
  const shots = (name) => shotsBothThemes(session, `mark-${name}`)
  // Records every counter text and running stage the page shows during a batch.
  const watchBatch = () => js(`window.__batch = { counters: [], stages: [] };
    const seen = () => {
      const c = document.querySelector('.tool-counter')?.textContent.trim();
      if (c && window.__batch.counters.at(-1) !== c) window.__batch.counters.push(c);
      for (const b of document.querySelectorAll('.badge-run')) {
        const s = b.textContent.trim();
        if (!window.__batch.stages.includes(s)) window.__batch.stages.push(s);
      }
    };
    window.__batchObserver?.disconnect();
    window.__batchObserver = new MutationObserver(seen);
    window.__batchObserver.observe(document.querySelector('.mark-page'), { subtree: true, childList: true, characterData: true })`)
  const batchEnds = () => waitFor(() => js(`return !document.querySelector('.tool-counter') &&
    ![...document.querySelectorAll('.tool-status .badge')].some((b) => b.classList.contains('badge-run'))`),
  { timeoutMs: 120000, what: 'the batch to end' })
  const duringShot = async (name) => {
    // Best effort: tiny batches can end before the display is read.
    const running = await waitFor(() => js(`return [...document.querySelectorAll('.badge-run')]
      .some((b) => ['转换中', '写入中', '校验中'].includes(b.textContent.trim()))`),
    { timeoutMs: 20000, intervalMs: 20, what: 'a running stage' }).catch(() => false)
    if (running) await screenshot(session, name)
  }

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'nimbrel-mark-e2e-'))
    media = path.join(work, '素材 一')
    await makeMedia(media)
    session = await startApp()
    await setLocalStorage(session, { ...signInItems(), mark_overwrite_source: '0', mark_overwrite_rename: '0' })
    await js('location.hash = "#/tools/mark"')
    await waitFor(() => js(`const b = [...document.querySelectorAll('.mark-page .tool-drop button')];
      return b.length === 2 && !b[0].disabled`), { timeoutMs: 60000, what: 'the mark page with ExifTool found' })
  })

  after(async () => {
    await session?.delete()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('a dropped folder becomes one probed row per media file', async () => {
    await drop([media])
    await waitFor(async () => (await rows()).length === 6, { timeoutMs: 30000, what: 'six rows' })
    const byName = Object.fromEntries((await rows()).map((r) => [r.name, r]))
    assert.deepEqual(Object.keys(byName).sort(), ['a.jpg', 'b.png', 'c.webp', 'd.mp4', 'e.mkv', '样片 01 测试.jpg'])
    assert.deepEqual(
      Object.values(byName).map((r) => [r.name, r.type, r.kind, r.status]).sort(),
      [
        ['a.jpg', 'JPEG', '🖼 图片', '待处理'],
        ['b.png', 'PNG', '🖼 图片', '待处理'],
        ['c.webp', 'WEBP', '🖼 图片', '待处理'],
        ['d.mp4', 'MP4', '🎬 视频', '待处理'],
        ['e.mkv', 'MKV', '🎬 视频', '待处理'],
        ['样片 01 测试.jpg', 'JPEG', '🖼 图片', '待处理'],
      ],
    )
    assert.equal(byName['e.mkv'].sub, '需转MP4')
    assert.equal(byName['d.mp4'].sub, '')
    assert.equal(byName['样片 01 测试.jpg'].path, path.join(media, '样片 01 测试.jpg'))
    assert.equal(await text('.tool-hint'), '共 6 个 · 可打标 6 · 已含所选标记 0 · 不可处理 0')

    // The same folder again adds nothing.
    await drop([media])
    await waitFor(async () => (await text('.tool-hint')) === '没有新增文件（已在列表中，或未找到支持的媒体文件）',
      { timeoutMs: 30000, what: 'the nothing-new hint' })
    assert.equal((await rows()).length, 6)
    await shots('before')
  })

  test('marking all with the default options writes marked copies and leaves the sources', async () => {
    const names = ['a.jpg', 'b.png', 'c.webp', 'd.mp4', 'e.mkv', '样片 01 测试.jpg']
    const before = Object.fromEntries(names.map((n) => [n, sha(path.join(media, n))]))
    assert.equal(await text('.mk-start'), '🏷️ 开始打标（6）')
    await watchBatch()
    await clickButton('🏷️ 开始打标')
    await duringShot(`mark-during-${await theme()}`)
    await batchEnds()

    const after = await rows()
    assert.deepEqual(after.map((r) => r.status), names.map(() => '完成'), JSON.stringify(after))
    assert.equal(await text('.tool-summary'), '共 6成功 6已含标记 0失败 0')
    const batch = await js('return window.__batch')
    assert.equal(batch.counters.at(-1), '6 / 6', JSON.stringify(batch))
    assert.ok(batch.stages.some((s) => ['转换中', '写入中', '校验中'].includes(s)), JSON.stringify(batch.stages))

    const copies = {
      'a.jpg': 'a_marked.jpg', 'b.png': 'b_marked.png', 'c.webp': 'c_marked.webp', 'd.mp4': 'd_marked.mp4',
      'e.mkv': 'e_marked.mp4', '样片 01 测试.jpg': '样片 01 测试_marked.jpg',
    }
    for (const [source, copy] of Object.entries(copies)) {
      assert.equal(subjects(path.join(media, copy)), KEYWORD, copy)
      assert.equal(sha(path.join(media, source)), before[source], `${source} is unchanged`)
      assert.equal(subjects(path.join(media, source)), '', `${source} carries no keyword`)
    }
    const mkv = after.find((r) => r.name === 'e.mkv')
    assert.match(mkv.sub, /✓ e_marked\.mp4/)
    assert.match(mkv.sub, /已无损转为 MP4/)
    await shots('after')
  })

  test('overwrite and rename on copies, then unmarking restores the name', async () => {
    const copies = path.join(work, 'copies')
    mkdirSync(copies)
    for (const n of ['a.jpg', 'd.mp4']) copyFileSync(path.join(media, n), path.join(copies, n))
    await clickButton('清空列表')
    await js(`const pills = document.querySelectorAll('.mk-pill input'); pills[1].click()`)
    await waitFor(() => js('return document.querySelectorAll(".mk-pill input").length === 3'), { what: 'the rename option' })
    await js(`document.querySelectorAll('.mk-pill input')[2].click()`)
    assert.equal(await js('return localStorage.getItem("mark_overwrite_rename")'), '1')
    assert.match(await text('.tool-action-text'), /⚠ 覆盖并重命名：写入成功后删除原文件，输出 原名_marked\.扩展名/)

    await toggleTheme()
    await drop([copies])
    await waitFor(async () => (await rows()).length === 2, { timeoutMs: 30000, what: 'two rows of copies' })
    await clickButton('🏷️ 开始打标')
    await duringShot(`mark-during-${await theme()}`)
    await batchEnds()
    await toggleTheme()

    assert.deepEqual((await rows()).map((r) => r.status), ['完成', '完成'])
    for (const [source, marked] of [['a.jpg', 'a_marked.jpg'], ['d.mp4', 'd_marked.mp4']]) {
      assert.equal(existsSync(path.join(copies, source)), false, `${source} was replaced`)
      assert.equal(subjects(path.join(copies, marked)), KEYWORD)
    }

    await js(`const row = [...document.querySelectorAll('.tool-row')].find((r) => r.querySelector('.tool-file').textContent.trim() === 'a.jpg');
      [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === '↩ 取消标记').click()`)
    await waitFor(async () => (await text('.tool-hint')) === '取消标记完成：成功 1 · 未含标记 0 · 失败 0',
      { timeoutMs: 30000, what: 'the unmark hint' })
    const first = (await rows())[0]
    assert.deepEqual([first.name, first.path, first.status], ['a.jpg', path.join(copies, 'a.jpg'), '待处理'])
    assert.equal(first.sub, '已移除标记 · 文件名已还原为 a.jpg')
    assert.equal(existsSync(path.join(copies, 'a_marked.jpg')), false)
    assert.equal(subjects(path.join(copies, 'a.jpg')), '')
  })

  test('overwriting alone replaces each source in place, an MKV by an MP4 of the same name', async () => {
    const inPlace = path.join(work, 'in place')
    mkdirSync(inPlace)
    for (const n of ['b.png', 'e.mkv']) copyFileSync(path.join(media, n), path.join(inPlace, n))
    await clickButton('清空列表')
    await js(`document.querySelectorAll('.mk-pill input')[2].click()`)
    assert.match(await text('.tool-action-text'), /⚠ 覆盖源文件：处理成功后直接替换原文件/)
    await drop([inPlace])
    await waitFor(async () => (await rows()).length === 2, { timeoutMs: 30000, what: 'two rows' })
    await clickButton('🏷️ 开始打标')
    await batchEnds()
    assert.deepEqual((await rows()).map((r) => r.status), ['完成', '完成'])
    assert.equal(subjects(path.join(inPlace, 'b.png')), KEYWORD)
    assert.equal(subjects(path.join(inPlace, 'e.mp4')), KEYWORD)
    assert.equal(existsSync(path.join(inPlace, 'e.mkv')), false)
    assert.equal(existsSync(path.join(inPlace, 'b_marked.png')), false)
    await js(`document.querySelectorAll('.mk-pill input')[1].click()`)
  })

  test('at the smallest window long texts in fixed columns end in an ellipsis with the whole text as tooltip', async () => {
    await clickButton('清空列表')
    await drop([media])
    await waitFor(async () => (await rows()).some((r) => r.name === 'c_marked.webp'), { timeoutMs: 30000, what: 'the marked copies' })
    const size = await session.windowRect()
    await session.setWindowRect({ width: 920, height: 640 })
    try {
      await waitFor(() => js('return window.innerWidth <= 920'), { what: 'the smallest window' })
      const webp = (await rows()).find((r) => r.name === 'c_marked.webp')
      assert.equal(webp.type, 'EXTENDED WEBP')
      // Every chip and badge stays inside its cell; one that is cut short carries its whole text.
      const spills = await js(`const out = [];
        for (const el of document.querySelectorAll('.mark-page .tool-row .tool-chip, .mark-page .tool-row .tool-sub .badge, .mark-page .tool-row .tool-status .badge')) {
          const cell = el.closest('.tool-cell').getBoundingClientRect();
          const box = el.getBoundingClientRect();
          const text = el.textContent.trim();
          if (box.right > cell.right + 0.5 || box.left < cell.left - 0.5) out.push(['spills', text]);
          if (el.scrollWidth > el.clientWidth && el.title !== text) out.push(['no tooltip', text]);
        }
        return out`)
      assert.deepEqual(spills, [])
      await shotsBothThemes(session, 'mark-smallest')
    } finally {
      await session.setWindowRect({ width: size.width, height: size.height })
    }
  })

  test('unmarking a marked file and its copy listed as a row of its own sends one target per file', async () => {
    const dir = path.join(work, 'pairs')
    mkdirSync(dir)
    for (const n of ['p.jpg', 'q.jpg']) copyFileSync(path.join(media, 'a.jpg'), path.join(dir, n))
    await clickButton('清空列表')
    assert.equal(await js(`return document.querySelectorAll('.mk-pill input')[1].checked`), false)
    await drop([dir])
    await waitFor(async () => (await rows()).length === 2, { timeoutMs: 30000, what: 'two rows' })
    await clickButton('🏷️ 开始打标')
    await batchEnds()
    await drop([dir])
    await waitFor(async () => (await rows()).length === 4, { timeoutMs: 30000, what: 'the copies as rows' })
    await clickButton('全选')
    await watchBatch()
    await clickButton('↩ 取消标记（4）')
    await waitFor(async () => (await text('.tool-hint'))?.startsWith('取消标记完成'), { timeoutMs: 60000, what: 'the unmark hint' })
    assert.equal(await text('.tool-hint'), '取消标记完成：成功 2 · 未含标记 0 · 失败 0')
    const batch = await js('return window.__batch')
    assert.ok(batch.counters.every((c) => c.endsWith('/ 2')), JSON.stringify(batch.counters))
    // Late stages of the finished batch change nothing.
    await new Promise((r) => setTimeout(r, 300))
    const after = await rows()
    assert.deepEqual(after.map((r) => r.status), ['待处理', '待处理', '待处理', '待处理'], JSON.stringify(after))
    for (const n of ['p.jpg', 'q.jpg', 'p_marked.jpg', 'q_marked.jpg']) assert.equal(subjects(path.join(dir, n)), '', n)
  })

  test('a fresh page takes no events of a batch that an earlier page started', async () => {
    const dir = path.join(work, 'many')
    mkdirSync(dir)
    for (let i = 0; i < 24; i++) copyFileSync(path.join(media, 'a.jpg'), path.join(dir, `m${String(i).padStart(2, '0')}.jpg`))
    await clickButton('清空列表')
    await drop([dir])
    await waitFor(async () => (await rows()).length === 24, { timeoutMs: 30000, what: '24 rows' })
    await clickButton('🏷️ 开始打标')
    await waitFor(() => js(`return !!document.querySelector('.mark-page .badge-run')`), { timeoutMs: 20000, intervalMs: 20, what: 'the batch' })
    // A new page while the native batch goes on, as after signing out and in again.
    await session.refresh()
    await waitFor(() => js(`const b = [...document.querySelectorAll('.mark-page .tool-drop button')]; return b.length === 2 && !b[0].disabled`),
      { timeoutMs: 60000, what: 'the fresh mark page' })
    // The sources themselves: the folder meanwhile holds the earlier batch's half-written files.
    await drop(readdirSync(dir).filter((n) => /^m\d\d\.jpg$/.test(n)).map((n) => path.join(dir, n)))
    await waitFor(async () => (await rows()).length > 0, { timeoutMs: 60000, what: 'rows on the fresh page' })
    await watchBatch()
    const marked = () => readdirSync(dir).filter((n) => n.includes('_marked')).length
    const before = marked()
    await waitFor(() => marked() >= Math.min(24, before + 4), { timeoutMs: 60000, what: 'the earlier batch to go on' })
    const fresh = await rows()
    assert.ok(fresh.every((r) => r.status === '待处理' || r.status === '已含所选标记'), JSON.stringify(fresh.map((r) => r.status)))
    assert.deepEqual(await js('return window.__batch'), { counters: [], stages: [] })
    assert.equal(await js(`return [...document.querySelectorAll('.mark-page .tool-row input')].some((i) => i.disabled)`), false)
    await waitFor(() => marked() === 24, { timeoutMs: 120000, what: 'the earlier batch to end' })
  })
})

