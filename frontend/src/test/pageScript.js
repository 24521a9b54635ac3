// The script the window shell injects into the page (src/shell/page_script.js), filled in as the
// native side fills it (src/shell/page_script.cpp) and run as a document-start script: the
// script's own tests, the stand-in shell of the page tests and the screenshots all run this one.

/** The script's points: the launch's key, and the development server's origin. */
export const POINTS = Object.freeze({ key: '__NIMBREL_INVOKE_KEY__', devOrigin: '__NIMBREL_DEV_ORIGIN__' })

/**
 * The script with `key` in place and `devOrigin` as a JSON string, or null (every build but a
 * development-window one). Throws when a point is not in the script exactly once.
 */
export function fillPageScript(source, { key, devOrigin = null }) {
  const values = { [POINTS.key]: key, [POINTS.devOrigin]: devOrigin === null ? 'null' : JSON.stringify(devOrigin) }
  for (const point of Object.keys(values)) {
    const count = source.split(point).length - 1
    if (count !== 1) throw new Error(`the page script holds ${point} ${count} times, not once`)
  }
  // One pass, so no value is ever searched for the other point.
  return source.replace(new RegExp(Object.keys(values).join('|'), 'g'), (point) => values[point])
}

/** Runs a filled script in the page tests, with `win` as its window (and its location). */
export function runPageScript(text, win = window) {
  // happy-dom keeps `ok` on each response; the standard, and WebKit, have it as a getter of
  // Response.prototype, which the script takes before any page script runs.
  if (!Object.getOwnPropertyDescriptor(Response.prototype, 'ok')) {
    Object.defineProperty(Response.prototype, 'ok', {
      configurable: true,
      get() {
        return this.status >= 200 && this.status <= 299
      },
    })
  }
  new Function('window', 'location', text)(win, win.location)
}
