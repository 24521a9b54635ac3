// The stand-in shell as the page tests use it: the native side of one window shell, the real
// page script run in the test's window (as a development-window build runs it, on the test
// page's origin). A test that fakes another platform's path key mocks the paths module's
// `pathKey` to follow `shell.keyRule`.
import source from '../../../src/shell/page_script.js?raw'
import { fillPageScript, runPageScript } from './pageScript.js'
import { StandInShell } from './standInShell.js'

export { frame, settle } from './standInShell.js'

export const shell = new StandInShell().install((win) =>
  runPageScript(fillPageScript(source, { key: 'stand-in', devOrigin: win.location.origin }), win),
)
