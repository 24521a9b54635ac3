// The text of a failure as the user is shown it.
import { isObject } from './records'

/** The rejection itself when it is a text (as every command's is), else `otherwise`. */
export function textOr(e: unknown, otherwise: string): string {
  return typeof e === 'string' ? e : otherwise
}

/** The text of a rejected call: the value when text, else its message, else its text form. */
export function rejectionText(e: unknown): string {
  return textOr(e, isObject(e) && typeof e.message === 'string' ? e.message : String(e))
}
