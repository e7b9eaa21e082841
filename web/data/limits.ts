// The most the board service stores of each field the page sends (its README's table). Every field
// takes no more, for a guest as well, so what the user sees is what gets saved and a guest's boards
// can move into an account later. Lengths are UTF-16 code units: how `maxlength` and the service count.

export const BOARD_NAME_MAX = 200;
export const NOTE_NAME_MAX = 1_000;
export const DESCRIPTION_MAX = 20_000;
export const ASSIGNEE_MAX = 200;
export const CHECKLIST_STEPS_MAX = 200;
export const STEP_TEXT_MAX = 1_000;
export const PAGE_TITLE_MAX = 120;
export const PAGE_BODY_MAX = 100_000;
/** The sketch's SVG document; the service counts it as text, like the others. */
export const DRAWING_MAX = 512 * 1024;

/** A field holding this much takes no more: the point to tell the user so. */
export const atBound = (text: string, max: number): boolean => text.length >= max;
