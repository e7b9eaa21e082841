// Who is signed in: the session check, sign-in, preferences, sign-out and the local wipe.
import { api, ApiError, SESSION_EXPIRED_EVENT, tokenStore } from './api';
import { boardsStore } from './boards.svelte';
import { cache } from './cache';
import { readKey, removeKey, writeKey } from './storage';
import type { ArchiveDays, User } from './types';

export const ACTIVE_BOARD_KEY = 'marblequill.activeBoardId';
export const PENDING_INVITE_KEY = 'marblequill.pendingInvite';

export type LoginMode = 'login' | 'signup' | 'code';

export class AuthStore {
  user = $state<User | null>(null);
  loading = $state(true);
  showLogin = $state(false);
  loginMode = $state<LoginMode>('login');

  get isAuthenticated(): boolean {
    return this.user !== null;
  }

  /** Set while the local wipe runs, so overlapping expiries wipe once. */
  private wiping: Promise<void> | null = null;

  constructor() {
    if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
      window.addEventListener(SESSION_EXPIRED_EVENT, this.handleSessionExpired);
    }
  }

  async init(): Promise<void> {
    try {
      if (!tokenStore.get()) {
        this.user = null;
        return;
      }
      try {
        this.user = await api.me();
      } catch (err) {
        this.user = null;
        if (err instanceof ApiError && err.status === 401) {
          // A dead token means the cache holds the previous account's boards:
          // drop them too, or they would show as a guest's and move into the next account.
          await this.wipeLocal();
        }
      }
    } finally {
      this.loading = false;
    }
  }

  openLogin(mode: LoginMode = 'login'): void {
    this.loginMode = mode;
    this.showLogin = true;
  }

  closeLogin(): void {
    this.showLogin = false;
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
    this.user = await api.setPassword(password);
  }

  async setEmailPreferences(enabled: boolean): Promise<void> {
    this.user = await api.updateEmailPreferences(enabled);
  }

  async setArchivePreferences(days: ArchiveDays): Promise<void> {
    this.user = await api.updateArchivePreferences(days);
  }

  async logout(): Promise<void> {
    try {
      await api.logout();
    } catch {
      // signing out locally does not depend on the service
    }
    await this.clearLocalAuthState();
  }

  async clearLocalAuthState(): Promise<void> {
    tokenStore.clear();
    this.user = null;
    removeKey('local', ACTIVE_BOARD_KEY);
    await this.wipeLocal();
    await this.reloadBoards();
  }

  async reloadBoards(): Promise<void> {
    try {
      // the two modules import each other; boardsStore is only touched here, at call time
      boardsStore.reset();
    } catch {
      // the boards start over at the next load either way
    }
  }

  handleSessionExpired = (): void => {
    if (!this.user) return;
    void this.clearLocalAuthState();
  };

  private async signedIn(token: string, user: User): Promise<User> {
    tokenStore.set(token);
    this.user = user;
    this.showLogin = false;
    await this.reloadBoards();
    return user;
  }

  /** Token, active board and the local database; runs once however many callers ask. */
  private wipeLocal(): Promise<void> {
    if (!this.wiping) {
      tokenStore.clear();
      removeKey('local', ACTIVE_BOARD_KEY);
      this.wiping = (async () => {
        try {
          // While guest notes still wait to be moved into an account, the database holds
          // only that guest data (signed-in writes are held back), so it is kept.
          if ((await cache.getMeta('guestMode')) !== true) await cache.clear();
        } finally {
          this.wiping = null;
        }
      })();
    }
    return this.wiping;
  }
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
