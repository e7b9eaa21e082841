// Whose data the page holds right now, shared by every store that keeps some of it. The session store
// writes it; the boards, notebook and timer stores read it and meet through its events, never by
// importing each other.
import type { User } from './types';

/** Every event that passes between the page's stores, and what it carries. */
export interface SessionEvents {
  /** The session ended (sign-in, sign-out, expiry, another tab's change): answers to its calls are stale. */
  ended: { generation: number };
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
  #listeners: { [K in keyof SessionEvents]: Set<Listener<K>> } = {
    ended: new Set(),
    'guest-change': new Set(),
    'focus-counted': new Set(),
  };

  /** Board and note ids the account is known to hold, from its lists and creations. */
  readonly accountIds = new Set<string>();
  /**
   * Signed in while the guest mark is still set (the move could not finish): the local boards are
   * the guest's only copy, so the account's answers stay out of the local database.
   */
  guestDataPending = false;

  get user(): User | null {
    return this.#user;
  }

  set user(user: User | null) {
    this.#user = user;
  }

  /** The session's boards have been shown or their load has ended; the timer waits for it. */
  get boardsLoaded(): boolean {
    return this.#boardsLoaded;
  }

  set boardsLoaded(value: boolean) {
    this.#boardsLoaded = value;
  }

  get isAuthenticated(): boolean {
    return this.#user !== null;
  }

  /** Advanced by every end, so a call started earlier can tell its answer is stale. */
  get generation(): number {
    return this.#generation;
  }

  /** Whether the session a call started in (its generation) is still the one running. */
  isCurrent(generation: number): boolean {
    return generation === this.#generation;
  }

  on<K extends keyof SessionEvents>(event: K, listener: Listener<K>): () => void {
    const listeners = this.#listeners[event] as Set<Listener<K>>;
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  emit<K extends keyof SessionEvents>(event: K, payload: SessionEvents[K]): void {
    for (const listener of [...(this.#listeners[event] as Set<Listener<K>>)]) listener(payload);
  }

  /** Ends the session: what it knew goes, and every store starts over. */
  end(): void {
    this.#generation++;
    this.accountIds.clear();
    this.guestDataPending = false;
    this.emit('ended', { generation: this.#generation });
  }
}

export const session = new Session();
