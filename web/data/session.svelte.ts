// Whose data the page holds right now, shared by every store that keeps some of it. It changes only
// through its verbs, each named for what happened, and only they send its events; the boards,
// notebook and timer stores read it and meet through its events, never by importing each other.
import type { User } from './types';

/** The window event the API sends when the service refused the session's token. */
export const SESSION_EXPIRED_EVENT = 'marblequill:session-expired';

/** Every event that passes between the page's stores, and what it carries. */
export interface SessionEvents {
  /** The session ended (sign-in, sign-out, expiry, another tab's change): answers to its calls are stale. */
  ended: { generation: number };
  /** The service refused the session's token on a call to `path`. */
  expired: { path: string };
  /** A guest changed something of a board outside the boards store (a notebook page). */
  'guest-change': { boardId: string };
  /** A focus session on a note ended: the service's new count, or null for a guest's, counted locally. */
  'focus-counted': { ticketId: string; count: number | null };
}

type Listener<K extends keyof SessionEvents> = (payload: SessionEvents[K]) => void;

export class Session {
  #user = $state<User | null>(null);
  #boardsLoaded = $state(false);
  #generation = 0;
  /** Board and note ids the account is known to hold, from its lists and creations. */
  readonly #accountIds = new Set<string>();
  #guestMarked = false;
  #listeners: { [K in keyof SessionEvents]: Set<Listener<K>> } = {
    ended: new Set(),
    expired: new Set(),
    'guest-change': new Set(),
    'focus-counted': new Set(),
  };

  constructor() {
    if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
      window.addEventListener(SESSION_EXPIRED_EVENT, (e) => {
        this.#emit('expired', { path: String((e as CustomEvent<{ path?: unknown }>).detail?.path ?? '') });
      });
    }
  }

  get user(): User | null {
    return this.#user;
  }

  get isAuthenticated(): boolean {
    return this.#user !== null;
  }

  /** The session's boards have been shown or their load has ended; the timer waits for it. */
  get boardsLoaded(): boolean {
    return this.#boardsLoaded;
  }

  get accountIds(): ReadonlySet<string> {
    return this.#accountIds;
  }

  /**
   * Signed in while the guest mark is still set (the move could not finish): the local boards are
   * the guest's only copy, so the account's answers stay out of the local database.
   */
  get guestMarked(): boolean {
    return this.#guestMarked;
  }

  /** Advanced by every end, so a call started earlier can tell its answer is stale. */
  get generation(): number {
    return this.#generation;
  }

  /** Whether the session a call started in (its generation) is still the one running. */
  isCurrent(generation: number): boolean {
    return generation === this.#generation;
  }

  // ---- what happened ----

  /** An account is signed in, or the service sent its record again (its preferences changed). */
  signedIn(user: User): void {
    this.#user = user;
  }

  /** Nobody is signed in (any more); the end of the session follows once the local data is wiped. */
  signedOut(): void {
    this.#user = null;
  }

  /** The session's boards are on screen, or their load has ended without any. */
  boardsShown(): void {
    this.#boardsLoaded = true;
  }

  /** The guest mark is set and guest data waits to be moved into the signed-in account. */
  guestMarkFound(): void {
    this.#guestMarked = true;
  }

  /** No guest data waits any more: moved, discarded, or the mark was not set. */
  guestMarkCleared(): void {
    this.#guestMarked = false;
  }

  /** The account holds these board and note ids. */
  idsLearned(ids: Iterable<string>): void {
    for (const id of ids) this.#accountIds.add(id);
  }

  /** A guest changed something of this board outside the boards store (a notebook page). */
  guestChanged(boardId: string): void {
    this.#emit('guest-change', { boardId });
  }

  /** A focus session on a note ended: the service's new count, or null for a guest's, counted locally. */
  focusCounted(ticketId: string, count: number | null): void {
    this.#emit('focus-counted', { ticketId, count });
  }

  /** Ends the session: what it knew goes, and every store starts over. */
  end(): void {
    this.#generation++;
    this.#accountIds.clear();
    this.#guestMarked = false;
    this.#boardsLoaded = false;
    this.#emit('ended', { generation: this.#generation });
  }

  // ---- events ----

  on<K extends keyof SessionEvents>(event: K, listener: Listener<K>): () => void {
    const listeners = this.#listeners[event] as Set<Listener<K>>;
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  #emit<K extends keyof SessionEvents>(event: K, payload: SessionEvents[K]): void {
    for (const listener of [...(this.#listeners[event] as Set<Listener<K>>)]) listener(payload);
  }
}

export const session = new Session();
