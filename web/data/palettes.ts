// Colour palettes of notes and boards.

export const NOTE_COLORS = ['#fdf07c', '#fbcf6a', '#f9b1c5', '#bbe09f', '#9bd0e8', '#fcb37a'] as const;
export const EXTRA_NOTE_COLORS = ['#f37070'] as const;
export const ALL_NOTE_COLORS: readonly string[] = [...NOTE_COLORS, ...EXTRA_NOTE_COLORS];
export const BOARD_BACKGROUNDS = ['#b6884f', '#9a8e7a', '#7a8c6b', '#6e7d8a', '#a07a6b', '#3a3530'] as const;
export const DEFAULT_NOTE_COLOR = NOTE_COLORS[0];
export const DEFAULT_BOARD_BACKGROUND = BOARD_BACKGROUNDS[0];

// Colours from storage or the service are outside input; only hex colours may reach a style.
const HEX_COLOR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** The value when it is a hex colour, else null (which noteColor then treats as absent). */
export function hexColorOrNull(value: unknown): string | null {
  return typeof value === 'string' && HEX_COLOR.test(value) ? value : null;
}

/** A note's own colour, else its board's, else the default; anything that isn't a hex colour counts as absent. */
export function noteColor(color?: string | null, boardColor?: string | null): string {
  return hexColorOrNull(color) ?? hexColorOrNull(boardColor) ?? DEFAULT_NOTE_COLOR;
}
