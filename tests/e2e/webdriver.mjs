// A small W3C WebDriver client over Node's fetch: just what our end-to-end tests use.
import { readFileSync, readdirSync } from 'node:fs'

// The live processes (zombies left out): pid, parent pid, start time in clock ticks, name.
export function processes() {
  const out = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const text = readFileSync(`/proc/${name}/stat`, 'utf8')
      const close = text.lastIndexOf(')')
      const fields = text.slice(close + 2).split(' ')
      if (fields[0] === 'Z' || fields[0] === 'X') continue
      out.push({ pid: Number(name), ppid: Number(fields[1]), start: Number(fields[19]), comm: text.slice(text.indexOf('(') + 1, close) })
    } catch { /* gone */ }
  }
  return out
}

// `root` and every process below it, found through the parent chain.
export function descendants(root, all = processes()) {
  const out = [root]
  for (let i = 0; i < out.length; i++) for (const p of all) if (p.ppid === out[i]) out.push(p.pid)
  return out
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? 'webdriver error'} (HTTP ${status}): ${value?.message ?? ''}`)
    this.error = value?.error
  }
}

// The harness's own HTTP requests (to the driver and the development servers) each go out on a
// connection of their own, closed after the answer. A kept-alive connection may have been closed
// by its server meanwhile (Node's servers drop one idle for 5 s, and a busy machine can hold a
// test step longer), and a request sent on it fails with "other side closed".
export function fetchFresh(url, init = {}) {
  return fetch(url, { ...init, headers: { ...init.headers, Connection: 'close' } })
}

const elementId = (element) => element['element-6066-11e4-a52e-4f735466cecf']

async function request(method, url, body) {
  const response = await fetchFresh(url, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await response.text()
  const json = text ? JSON.parse(text) : {}
  if (!response.ok) throw new WebDriverError(response.status, json.value)
  return json.value
}

export class Session {
  constructor(driverUrl, id) {
    this.driverUrl = driverUrl
    this.id = id
    this.base = `${driverUrl}/session/${id}`
  }

  // Starts the program under the driver; `binary` and `args` are the program's command line.
  // Given the driver's pid, the session's `pid` is the program's: the process that the driver
  // started for this session (its new child), so copies started by other drivers never count.
  static async start(driverUrl, { binary, args = [], driverPid }) {
    const before = driverPid === undefined ? null : new Set(processes().map((p) => p.pid))
    const value = await request('POST', `${driverUrl}/session`, {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args },
          timeouts: { script: 30000, pageLoad: 30000, implicit: 0 },
        },
      },
    })
    const session = new Session(driverUrl, value.sessionId)
    if (before) {
      const started = processes().filter((p) => p.ppid === driverPid && !before.has(p.pid))
      session.pid = started.length === 1 ? started[0].pid : undefined
      session.startTicks = started.length === 1 ? started[0].start : undefined
    }
    return session
  }

  send(method, path, body) {
    return request(method, `${this.base}${path}`, body)
  }

  // Runs `script` (a function body) in the page with `args`; gives its return value.
  execute(script, args = []) {
    return this.send('POST', '/execute/sync', { script, args })
  }

  // The script's last argument is the callback that ends it.
  executeAsync(script, args = []) {
    return this.send('POST', '/execute/async', { script, args })
  }

  url() { return this.send('GET', '/url') }
  navigate(url) { return this.send('POST', '/url', { url }) }
  refresh() { return this.send('POST', '/refresh', {}) }
  title() { return this.send('GET', '/title') }
  windowRect() { return this.send('GET', '/window/rect') }
  setWindowRect(rect) { return this.send('POST', '/window/rect', rect) }
  screenshot() { return this.send('GET', '/screenshot') }  // Base64 PNG
  findElement(css) { return this.send('POST', '/element', { using: 'css selector', value: css }) }
  elementText(element) {
    return this.send('GET', `/element/${elementId(element)}/text`)
  }
  elementClick(element) { return this.send('POST', `/element/${elementId(element)}/click`, {}) }
  elementClear(element) { return this.send('POST', `/element/${elementId(element)}/clear`, {}) }
  elementSendKeys(element, text) {
    return this.send('POST', `/element/${elementId(element)}/value`, { text })
  }

  async delete() {
    try { await request('DELETE', this.base) } catch { /* the program may be gone already */ }
  }
}

// Polls `probe` until it gives a truthy value or `timeoutMs` passes.
export async function waitFor(probe, { timeoutMs = 15000, intervalMs = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs
  let last
  for (;;) {
    try {
      last = await probe()
      if (last) return last
    } catch (e) {
      last = e
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : JSON.stringify(last)}`)
    await new Promise((r) => setTimeout(r, intervalMs))
  }
}
