// Local checks that stop a form before any request goes out.

// Something, an at sign, something, a dot, something: anywhere in the text, as the service
// gives the final answer on what an address is.
const EMAIL_SHAPE = /\S+@\S+\.\S+/;

export function looksLikeEmail(text: string): boolean {
  return EMAIL_SHAPE.test(text);
}

export function isSignInCode(text: string): boolean {
  return /^[0-9]{5}$/.test(text);
}

export const MIN_PASSWORD_LENGTH = 8;

/** The part of an address before its first at sign; the whole text when it has none. */
export function shortName(email: string): string {
  const at = email.indexOf('@');
  return at < 0 ? email : email.slice(0, at);
}

/** Keeps only the newest of overlapping loads: each start hands out a ticket, and only the last one counts. */
export function latestOnly() {
  let newest = 0;
  return {
    start(): () => boolean {
      const mine = ++newest;
      return () => mine === newest;
    },
  };
}
