/** Gap between the menu and its button, and the least distance from the window's edges. */
export const MENU_MARGIN = 8;

export interface AnchorRect {
  top: number;
  bottom: number;
  right: number;
}

export interface Size {
  width: number;
  height: number;
}

/**
 * Where the board menu goes: right-aligned with its button and above it, kept inside the window.
 * The left clamp is applied last so a window narrower than the menu still shows its left edge.
 */
export function placeMenu(anchor: AnchorRect, menu: Size, viewport: Size): { left: number; top: number } {
  let left = anchor.right - menu.width;
  left = Math.min(left, viewport.width - menu.width - MENU_MARGIN);
  left = Math.max(left, MENU_MARGIN);
  let top = anchor.top - menu.height - MENU_MARGIN;
  if (top < MENU_MARGIN) top = anchor.bottom + MENU_MARGIN;
  return { left, top };
}
