/**
 * A stable hash of a text (h = h × 31 + code unit, wrapped to signed 32 bits), as a non-negative number.
 * Decoration that must look the same on every device and every reload is derived from note ids with it.
 */
export function hashString(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) {
    h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  }
  // |−2^31| = 2^31 does not fit in 32 bits; Math.abs on a JS number keeps it exact.
  return Math.abs(h);
}
