// A drawing's text as the board shows it: apart from the pad's drawing code, so that a card can
// show a sketch without the pad coming with it.

/** Replaces every unpaired UTF-16 surrogate with `replacement` (no regex lookbehind: older web views lack it). */
function replaceLoneSurrogates(text: string, replacement: string): string {
  let out = '';
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0xd800 || c > 0xdfff) continue;
    const next = text.charCodeAt(i + 1);
    if (c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
      i++;
      continue;
    }
    out += text.slice(from, i) + replacement;
    from = i + 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

// Characters outside XML 1.0's Char production besides surrogates: C0 controls but tab, LF and CR; U+FFFE/U+FFFF.
const XML_FORBIDDEN = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g;

const XML_ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Escapes the five XML special characters and drops characters XML forbids, so the document always parses. */
export function escapeXml(text: string): string {
  return replaceLoneSurrogates(text, '')
    .replace(XML_FORBIDDEN, '')
    .replace(/[&<>"']/g, (c) => XML_ENTITIES[c]);
}

/**
 * The data-URL form in which cards and the editor show a drawing as an image.
 * Never throws: a lone surrogate (which cannot be UTF-8 encoded) becomes U+FFFD first.
 */
export function svgDataUrl(svg: string): string {
  const text = replaceLoneSurrogates(String(svg ?? ''), '\uFFFD');
  // encodeURIComponent keeps exactly the letters, digits and - _ . ! ~ * ' ( ) and writes upper-case hex.
  return 'data:image/svg+xml,' + encodeURIComponent(text);
}
