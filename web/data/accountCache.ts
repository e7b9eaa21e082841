// An account's records go into the local database only while its session is the stored one. Another
// tab's sign-out takes the token away and wipes the database under the wipe's lock, and this tab hears
// of it (its storage event) only some time later: a write checked against this tab's session alone could
// land after that wipe and leave the account's records on the computer, for the next guest to see or to
// move into another account. So each such write checks again under the same lock, against the stored token.
import { tokenStore } from './api';
import { WIPE_LOCK, withLock } from './locks';
import { session } from './session.svelte';

/**
 * Runs `write` under the wipe's lock if the session `generation` still runs signed in and `token`, the
 * token it was made for, is still the stored one; gives whether it ran. A write asked for before another
 * tab's wipe is wiped with the rest; one after it is left out, even before this tab hears of the sign-out.
 */
export function writeForAccount(generation: number, token: string | null, write: () => Promise<unknown>): Promise<boolean> {
  return withLock(WIPE_LOCK, async () => {
    if (!session.isCurrent(generation) || !session.isAuthenticated) return false;
    if (token === null || tokenStore.get() !== token) return false;
    await write();
    return true;
  });
}
