// Colour palettes of notes and boards.

export const NOTE_COLORS = ['#fdf07c', '#fbcf6a', '#f9b1c5', '#bbe09f', '#9bd0e8', '#fcb37a'] as const;
export const EXTRA_NOTE_COLORS = ['#f37070'] as const;
export const ALL_NOTE_COLORS: readonly string[] = [...NOTE_COLORS, ...EXTRA_NOTE_COLORS];
export const BOARD_BACKGROUNDS = ['#b6884f', '#9a8e7a', '#7a8c6b', '#6e7d8a', '#a07a6b', '#3a3530'] as const;
export const DEFAULT_NOTE_COLOR = NOTE_COLORS[0];
export const DEFAULT_BOARD_BACKGROUND = BOARD_BACKGROUNDS[0];

/** A note's own colour, else its board's, else the default. Any non-null text counts, even "". */
export function noteColor(color?: string | null, boardColor?: string | null): string {
  if (color !== undefined && color !== null) return color;
  if (boardColor !== undefined && boardColor !== null) return boardColor;
  return DEFAULT_NOTE_COLOR;
}
