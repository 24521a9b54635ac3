// The stand-in shell as the page tests use it: one instance installed as the
// window shell. A test that fakes another platform's path key mocks the
// paths module's `pathKey` to follow `shell.keyRule`.
import { StandInShell } from './standInShell.js'

export { frame, settle } from './standInShell.js'

export const shell = new StandInShell().install()
