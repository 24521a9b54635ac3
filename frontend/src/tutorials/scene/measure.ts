// A text's width in canvas units, estimated: the scenes' pills and buttons are sized to their
// text before the fonts can be measured.
export function textWidth(text: string, size: number): number {
  let em = 0
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0
    if (code === 0xfe0f) continue
    em += code >= 0x1f000 ? 1.2 : code >= 0x2e80 ? 1 : code >= 0x2000 ? 0.9 : /[A-Z0-9_%]/.test(ch) ? 0.62 : 0.52
  }
  return em * size
}
