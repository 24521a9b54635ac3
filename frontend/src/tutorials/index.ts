// Tools that have a tutorial; the player and its modules fill this in.
const tutorialTools = new Set(['mark', 'inspect'])

export function hasTutorial(toolId: string): boolean {
  return toolId !== '' && tutorialTools.has(toolId)
}
