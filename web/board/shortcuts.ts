// The page's keyboard shortcuts: n new note, b new board, 1–9 switch board, Command/Control+Z undo.

export interface ShortcutActions {
  /** False while the session check or the first load runs: there is nothing to act on yet. */
  ready(): boolean;
  drawingMode(): boolean;
  /** True while a dialog, menu, editor or the sketch pad is open: typing there is not a shortcut. */
  layerOpen(): boolean;
  activeBoardId(): string | null;
  boardIds(): readonly string[];
  undo(): void;
  startCreating(boardId: string): void;
  addBoard(name: string): void;
  setActive(boardId: string): void;
}

export function isTypingTarget(e: Event): boolean {
  const target = e.target as HTMLElement | null;
  if (!target || typeof target !== 'object') return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable === true;
}

export function handleGlobalKeys(e: KeyboardEvent, a: ShortcutActions): void {
  // A held key repeats its keydown; a shortcut acts once per press.
  if (e.repeat || isTypingTarget(e) || a.drawingMode() || a.layerOpen() || !a.ready()) return;
  const command = e.metaKey || e.ctrlKey;
  const key = e.key;
  if ((key === 'z' || key === 'Z') && command && !e.shiftKey) {
    e.preventDefault();
    a.undo();
    return;
  }
  if (command) return;
  // Only the produced key counts: Shift or Alt variants ("N", "B", "!") are other keys.
  if (key === 'n') {
    e.preventDefault();
    const id = a.activeBoardId();
    if (id) a.startCreating(id);
  } else if (key === 'b') {
    e.preventDefault();
    a.addBoard('untitled');
  } else if (key.length === 1 && key >= '1' && key <= '9') {
    const id = a.boardIds()[Number(key) - 1];
    if (id === undefined) return;
    e.preventDefault();
    a.setActive(id);
  }
}
