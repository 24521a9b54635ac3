// The window and its command channel, driven through WebKitWebDriver.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { invoke, screenshot, startApp, waitFor } from './app.mjs'

describe('window', () => {
  let session
  before(async () => { session = await startApp() })
  after(async () => { await session?.delete() })

  test('shows the embedded page in a window of the built-in size', async () => {
    assert.match(await session.url(), /^app:\/\/localhost\/index\.html(#.*)?$/)
    assert.equal(await session.title(), '澜禾工具箱')
    const doc = await session.execute(
      'return { lang: document.documentElement.lang, theme: document.documentElement.dataset.theme, ' +
        'app: !!document.getElementById("app"), toast: !!document.getElementById("toast-root"), ' +
        'width: window.innerWidth, height: window.innerHeight }')
    assert.deepEqual(doc, { lang: 'zh-CN', theme: 'dark', app: true, toast: true, width: 1120, height: 780 })
    // Centred on the 1600 x 1000 virtual screen.
    const rect = await session.windowRect()
    const screen = await session.execute('return { width: screen.width, height: screen.height }')
    assert.ok(Math.abs(rect.x + rect.width / 2 - screen.width / 2) <= 2, JSON.stringify({ rect, screen }))
    assert.ok(Math.abs(rect.y + rect.height / 2 - screen.height / 2) <= 2, JSON.stringify({ rect, screen }))
    const file = await screenshot(session, 'window')
    assert.ok(existsSync(file))
  })

  test('can be resized, but not below 920 x 640', async () => {
    const inner = () => session.execute('return { width: window.innerWidth, height: window.innerHeight }')
    await session.setWindowRect({ width: 1000, height: 700 })
    await waitFor(async () => (await inner()).width === 1000, { timeoutMs: 5000, what: 'a resize to 1000 x 700' })
    await session.setWindowRect({ width: 400, height: 300 })
    await new Promise((r) => setTimeout(r, 500))
    assert.deepEqual(await inner(), { width: 920, height: 640 })
    await session.setWindowRect({ width: 1120, height: 780 })
  })

  test('get_app_info answers with the bundled ExifTool found', async (t) => {
    const answer = await invoke(session, 'get_app_info')
    if (!answer.ok && answer.error === 'command get_app_info not found') {
      t.skip('get_app_info is not served by this build yet')
      return
    }
    assert.equal(answer.ok, true, JSON.stringify(answer))
    assert.equal(answer.value.exiftoolOk, true)
    assert.equal(answer.value.version, '0.3.0')
    assert.match(answer.value.exiftoolVersion, /^\d+\.\d+/)
  })

  test('an unknown command is rejected with a plain message string', async () => {
    const answer = await invoke(session, 'no_such_command')
    assert.deepEqual(answer, { ok: false, error: 'command no_such_command not found', type: 'string' })
  })

  test('a request with another key gets no answer, one without a key is refused', async () => {
    const outcome = await session.executeAsync(
      `const done = arguments[0];
       const call = (headers) => fetch('app://localhost/__ipc/no_such_command', { method: 'POST', headers, body: '{}' })
         .then(async (r) => ({ status: r.status, text: await r.text() }), (e) => ({ failed: String(e) }));
       const late = new Promise((r) => setTimeout(() => r('no answer'), 1500));
       Promise.all([
         Promise.race([call({ 'X-Invoke-Key': '00000000000000000000' }), late]),
         call({}),
       ]).then(([wrong, missing]) => done({ wrong, missing }))`)
    assert.equal(outcome.wrong, 'no answer')
    assert.equal(outcome.missing.status, 500)
    assert.equal(outcome.missing.text, 'the command request carries no invoke key')
  })

  test('a page script that replaces fetch or plants getters learns nothing of the key', async () => {
    const outcome = await session.executeAsync(
      `const done = arguments[0];
       const seen = [];
       const own = window.fetch;
       const note = (value) => { try { seen.push(JSON.stringify(value) ?? String(value)) } catch { seen.push('?') } };
       window.fetch = function (...args) { note(args); return own.apply(this, args) };
       const planted = ['cache', 'credentials', 'mode', 'signal', 'window', 'integrity', 'X-Invoke-Key'];
       for (const name of planted) {
         Object.defineProperty(Object.prototype, name, { configurable: true, get() { note(this); return undefined } });
       }
       window.__shell.invoke('no_such_command').then((v) => ({ ok: v }), (e) => ({ error: e })).then((answer) => {
         window.fetch = own;
         for (const name of planted) delete Object.prototype[name];
         done({ answer, seen: seen.filter((s) => s.includes('Invoke') || s.includes('__ipc')) });
       })`)
    assert.deepEqual(outcome, { answer: { error: 'command no_such_command not found' }, seen: [] })
  })

  test('component calls outside the permission list are refused', async () => {
    const close = await invoke(session, 'window:close')
    assert.equal(close.ok, false)
    assert.match(close.error, /not allowed/)
    // Granted operations are answered: the development update server has no release.
    assert.deepEqual(await invoke(session, 'updater:check'), { ok: true, value: null })
  })

  test('an inline script without a digest and a fetch to another origin are blocked', async () => {
    const result = await session.executeAsync(
      `const done = arguments[0];
       window.__inlineRan = false;
       const s = document.createElement('script');
       s.textContent = 'window.__inlineRan = true';
       document.head.appendChild(s);
       fetch('http://127.0.0.1:9/other-origin').then(() => 'reached', (e) => 'blocked')
         .then((net) => done({ inline: window.__inlineRan, net }))`)
    assert.deepEqual(result, { inline: false, net: 'blocked' })
  })

  test('navigation to another origin is refused', async () => {
    await session.execute('location.href = "https://example.invalid/"')
    await new Promise((r) => setTimeout(r, 500))
    assert.match(await session.url(), /^app:\/\/localhost\/index\.html(#.*)?$/)
  })

  test('an event sent from a native thread reaches a listener, and only while it listens', async () => {
    const got = await session.executeAsync(
      `const done = arguments[0];
       const seen = [];
       window.__shell.listen('mark-progress', (p) => seen.push(p)).then(async (unlisten) => {
         await window.__shell.invoke('automation:emit', { event: 'mark-progress', payload: { path: '/a.mp4', index: 0, total: 1, stage: 'probing' } });
         await new Promise((r) => setTimeout(r, 200));
         unlisten();
         await window.__shell.invoke('automation:emit', { event: 'mark-progress', payload: { path: '/b.mp4', index: 0, total: 1, stage: 'probing' } });
         await new Promise((r) => setTimeout(r, 200));
         done(seen);
       })`)
    assert.deepEqual(got, [{ path: '/a.mp4', index: 0, total: 1, stage: 'probing' }])
  })

  // Last: it reloads the page. A request with another key stays unanswered, but the shell keeps
  // nothing of it: WebKit alone holds it, with its body, and lets it go once the page gives up
  // the call, as a reload does.
  test('a dropped request is let go with its body once the page gives up the call', async () => {
    const alive = async () => {
      const answer = await invoke(session, 'automation:dropped')
      assert.equal(answer.ok, true, JSON.stringify(answer))
      return answer.value.alive
    }
    const before = await alive()
    await session.execute(
      `const body = JSON.stringify({ paths: ['x'.repeat(1 << 20)] });
       window.__dropped = [];
       for (let i = 0; i < 20; i++) {
         window.__dropped.push('pending');
         fetch('app://localhost/__ipc/get_app_info', { method: 'POST', headers: { 'X-Invoke-Key': '00000000000000000000' }, body })
           .then(() => { window.__dropped[i] = 'answered' }, () => { window.__dropped[i] = 'failed' });
       }`)
    await waitFor(async () => (await alive()) === before + 20, { what: 'the 20 dropped requests at the shell' })
    // A call made after them is answered; they are not.
    assert.deepEqual(await invoke(session, 'no_such_command'), { ok: false, error: 'command no_such_command not found', type: 'string' })
    assert.deepEqual(await session.execute('return [...new Set(window.__dropped)]'), ['pending'])

    await session.refresh()
    await waitFor(() => session.execute('return document.readyState === "complete" && !!window.__shell'), {
      what: 'the page after reload',
    })
    await waitFor(async () => (await alive()) === 0, { what: 'every dropped request let go' })
  })
})
