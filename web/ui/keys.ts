// What a key press means before any shortcut or field reads it.

/** Enter or Escape pressed while an input method is composing belongs to the composition. */
export function isComposing(e: KeyboardEvent): boolean {
  return e.isComposing || e.keyCode === 229;
}
