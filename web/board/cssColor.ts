// Colours from storage or the service are outside input; only hex colours may reach a style.
const HEX_COLOR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** The value when it is a hex colour, else null (which noteColor then treats as absent). */
export function hexColorOrNull(value: unknown): string | null {
  return typeof value === 'string' && HEX_COLOR.test(value) ? value : null;
}
