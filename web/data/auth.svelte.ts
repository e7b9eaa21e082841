// Who is signed in: the session check, sign-in, preferences, sign-out and the local wipe.
import { api, ApiError, TOKEN_KEY, tokenStore } from './api';
import { cache } from './cache';
import { WIPE_LOCK, withLock } from './locks';
import { session } from './session.svelte';
import { ACTIVE_BOARD_KEY, readKey, removeKey, writeKey } from './storage';
import type { ArchiveDays, User } from './types';

export { ACTIVE_BOARD_KEY };
export const PENDING_INVITE_KEY = 'marblequill.pendingInvite';

export type LoginMode = 'login' | 'signup' | 'code';

export class AuthStore {
  #loading = $state(true);
  #showLogin = $state(false);
  #loginMode = $state<LoginMode>('login');

  /** A session check runs (at start, or following another tab's change): nobody is known signed in or out yet. */
  get loading(): boolean {
    return this.#loading;
  }
  /** The sign-in dialog is open. */
  get showLogin(): boolean {
    return this.#showLogin;
  }
  get loginMode(): LoginMode {
    return this.#loginMode;
  }

  /** The signed-in account; it lives on the session, which the stores of the page's data share. */
  get user(): User | null {
    return session.user;
  }

  get isAuthenticated(): boolean {
    return session.isAuthenticated;
  }

  /** Set while the local wipe runs, so overlapping expiries wipe once. */
  private wiping: Promise<void> | null = null;
  /** The stored token this tab's session follows; another tab may change it under us. */
  private followedToken: string | null = null;
  /** Advanced by every change of session, so a check answered late does not undo a newer one. */
  private sessionSeq = 0;

  constructor() {
    session.on('expired', this.handleSessionExpired);
    if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
      window.addEventListener('storage', this.handleStorage);
    }
  }

  async init(): Promise<void> {
    const seq = this.sessionSeq;
    const token = tokenStore.get();
    this.followedToken = token;
    let user: User | null = null;
    if (token) {
      try {
        user = await api.me();
      } catch (err) {
        if (err instanceof ApiError && err.status === 401 && seq === this.sessionSeq) {
          // A dead token means the cache holds the previous account's boards:
          // drop them too, or they would show as a guest's and move into the next account.
          await this.wipeLocal();
        }
      }
    }
    // Another tab changed the session meanwhile: the check that follows it decides.
    if (seq !== this.sessionSeq) return;
    follow(user);
    this.#loading = false;
  }

  /**
   * The session check again, for a page that holds a token nobody could confirm (the service was
   * unreachable or failing when it was checked). Once the service answers, the page is signed in
   * as after a fresh start, or with a dead token starts over as a guest. Gives whether it did.
   */
  async recheck(): Promise<boolean> {
    const token = tokenStore.get();
    if (!token || this.user || this.loading) return false;
    const seq = this.sessionSeq;
    let user: User;
    try {
      user = await api.me();
    } catch (err) {
      if (!(err instanceof ApiError && err.status === 401) || seq !== this.sessionSeq) return false;
      await this.signOutAndEndSession();
      return true;
    }
    if (seq !== this.sessionSeq || tokenStore.get() !== token || this.user) return false;
    await this.signedIn(token, user);
    return true;
  }

  openLogin(mode: LoginMode = 'login'): void {
    this.#loginMode = mode;
    this.#showLogin = true;
  }

  closeLogin(): void {
    this.#showLogin = false;
  }

  /** For tests: whether a session check runs, which only the check itself ends. */
  seedLoading(loading: boolean): void {
    this.#loading = loading;
  }

  async requestCode(email: string): Promise<void> {
    await api.requestCode(email);
  }

  async verifyCode(email: string, code: string, landingBackground: string, password?: string): Promise<User> {
    const result = await api.verifyCode(email, code, landingBackground, password);
    return this.signedIn(result.token, result.user);
  }

  async loginPassword(email: string, password: string): Promise<User> {
    const result = await api.loginPassword(email, password);
    return this.signedIn(result.token, result.user);
  }

  async setPassword(password: string): Promise<void> {
    session.signedIn(await api.setPassword(password));
  }

  async setEmailPreferences(enabled: boolean): Promise<void> {
    session.signedIn(await api.updateEmailPreferences(enabled));
  }

  async setArchivePreferences(days: ArchiveDays): Promise<void> {
    session.signedIn(await api.updateArchivePreferences(days));
  }

  async logout(): Promise<void> {
    try {
      await api.logout();
    } catch {
      // signing out locally does not depend on the service
    }
    await this.signOutAndEndSession();
  }

  async signOutAndEndSession(): Promise<void> {
    this.sessionSeq++;
    this.followedToken = null;
    // The wipe takes the token and the active board first, as soon as it holds its lock.
    const wiping = this.wipeLocal();
    session.signedOut();
    await wiping;
    // The boards, the notebook and the timer start over for whoever follows.
    session.end();
  }

  handleSessionExpired = (): void => {
    if (!this.user) return;
    void this.signOutAndEndSession();
  };

  /**
   * Every tab follows the stored session. Another tab that removed the token has wiped
   * already, so this one only starts over as a guest; a new token is checked and its
   * account's boards loaded, before this tab writes anything more as a guest.
   */
  handleStorage = (event: StorageEvent): void => {
    if (event.key !== TOKEN_KEY && event.key !== null) return;
    const token = tokenStore.get();
    if (token === this.followedToken) return;
    this.followedToken = token;
    const seq = ++this.sessionSeq;
    if (token === null && !this.user && !this.loading) return;
    this.#loading = true;
    session.end();
    void (async () => {
      let user: User | null = null;
      if (token === null) {
        // The tab that signed out is wiping the database; a guest load must not read it before that ends.
        await withLock(WIPE_LOCK, async () => undefined);
      } else {
        try {
          user = await api.me();
        } catch {
          user = null;
        }
      }
      if (seq !== this.sessionSeq) return;
      follow(user);
      this.#loading = false;
      // The store may have loaded again while this check ran; the account's load starts now.
      session.end();
    })();
  };

  private async signedIn(token: string, user: User): Promise<User> {
    this.sessionSeq++;
    this.followedToken = token;
    tokenStore.set(token);
    session.signedIn(user);
    this.#showLogin = false;
    session.end();
    return user;
  }

  /** Token, active board and the local database; runs once however many callers ask. */
  private wipeLocal(): Promise<void> {
    if (!this.wiping) {
      // The token goes once the lock is held, so a tab that sees it go waits for the wipe to end.
      const wiping = withLock(WIPE_LOCK, async () => {
        tokenStore.clear();
        removeKey('local', ACTIVE_BOARD_KEY);
        // Guest notes still waiting to be moved into an account are kept; the account's
        // records go whatever the mark says (a guest tab may have set it after the move).
        if ((await cache.getMeta('guestMode')) === true) await cache.keepUnmovedGuestData(new Set(session.accountIds));
        else await cache.clear();
      }).finally(() => {
        if (this.wiping === wiping) this.wiping = null;
      });
      this.wiping = wiping;
    }
    return this.wiping;
  }
}

/** The session's account as a session check found it: someone, or nobody. */
function follow(user: User | null): void {
  if (user) session.signedIn(user);
  else session.signedOut();
}

export const authStore = new AuthStore();

/** Takes an invitation token out of the address and keeps it for this tab. */
export function captureInviteFromUrl(): string | null {
  if (typeof window === 'undefined') return null;
  let url: URL;
  try {
    url = new URL(window.location.href);
  } catch {
    return null;
  }
  const token = url.searchParams.get('invite');
  if (!token) return null;
  writeKey('session', PENDING_INVITE_KEY, token);
  url.searchParams.delete('invite');
  const query = url.searchParams.toString();
  const cleaned = url.pathname + (query ? `?${query}` : '') + url.hash;
  try {
    window.history.replaceState(window.history.state, '', cleaned);
  } catch {
    // the address keeps the parameter; the token is still stored
  }
  return token;
}

export function getPendingInvite(): string | null {
  return readKey('session', PENDING_INVITE_KEY);
}

export function clearPendingInvite(): void {
  removeKey('session', PENDING_INVITE_KEY);
}
