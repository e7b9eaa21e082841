// Texts of the share dialog and the invitation acceptor that depend on the service's answers.
import { ApiError } from '../data/api';

const DAY_MS = 86_400_000;

/** How long a pending invitation still runs, to the nearest whole day. */
export function daysLeftText(expiresAt: string, now: number): string {
  const d = Math.round((Date.parse(expiresAt) - now) / DAY_MS);
  // An unreadable time gives NaN, which reads as "soon" rather than as a number of days.
  if (!(d > 0)) return 'expires soon';
  return d === 1 ? '1 day left' : `${d} days left`;
}

/** The invitation form's error line for a failed invitation. */
export function inviteFailureText(err: unknown): string {
  if (err instanceof ApiError) {
    if (err.status === 409) return "they're already a member";
    if (err.status === 400) return err.message;
  }
  return 'invitation failed';
}

export type AcceptErrorKind = 'mismatch' | 'gone' | 'not_found' | 'unknown';

export function acceptFailure(err: unknown): { kind: AcceptErrorKind; message: string } {
  if (!(err instanceof ApiError)) return { kind: 'unknown', message: 'something went wrong' };
  if (err.status === 403) return { kind: 'mismatch', message: err.message };
  if (err.status === 410) return { kind: 'gone', message: err.message };
  if (err.status === 404) return { kind: 'not_found', message: err.message };
  return { kind: 'unknown', message: err.message };
}
