export const POINTS: Readonly<{ key: string; devOrigin: string }>
export function fillPageScript(source: string, values: { key: string; devOrigin?: string | null }): string
export function runPageScript(text: string, win?: object): void
