// The text of a failure as the user is shown it.
import { isObject } from './records'

/** The text of a rejected call: the value when text, else its message, else its text form. */
export function rejectionText(e: unknown): string {
  if (typeof e === 'string') return e
  if (isObject(e) && typeof e.message === 'string') return e.message
  return String(e)
}
