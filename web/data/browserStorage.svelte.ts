// Whether this browser keeps a guest's work. The local database never fails to its callers; the
// guest's writers tell this store when a write was not kept, the guest hears why once, and the guest
// strip says so for the rest of the page's life. An account's cache fails silently: the service holds
// its data. The store also says how the database's opening stands between tabs of different builds.
import { onOpeningNotice, type WriteFailure } from './cache';
import { confirmStore } from './confirm.svelte';

const NOT_KEPT: Record<WriteFailure, string> = {
  full: "your changes can't be kept in this browser — its storage is full.",
  unusable: "your changes can't be kept in this browser — they'll be gone after a reload.",
  failed: "your changes can't be kept in this browser.",
};

export const WAITING_FOR_OLDER_TAB = 'an older marblequill is open in another tab — close it to go on.';
export const RELOAD_MESSAGE = 'marblequill was updated in another tab — reload this one to go on.';

export class BrowserStorage {
  #trouble = $state<WriteFailure | null>(null);
  #waiting = $state(false);
  #telling = false;
  #told = false;

  constructor() {
    onOpeningNotice((notice) => {
      this.#waiting = notice === 'blocked';
      if (notice === 'closed') this.#closed();
    });
  }

  /** Why a guest's changes are not being kept here, once one was not; null while they are. */
  get trouble(): WriteFailure | null {
    return this.#trouble;
  }

  /** The opening waits for another tab, of an older marblequill, to let the database go. */
  get waiting(): boolean {
    return this.#waiting;
  }

  /** The notice is on screen: other notices of the same failure wait behind it. */
  get telling(): boolean {
    return this.#telling;
  }

  /** A guest's change was not stored: told once, with the reason where the browser gave one. */
  notKept(reason: WriteFailure): void {
    if (this.#trouble !== 'full') this.#trouble = reason;
    if (this.#told) return;
    this.#told = true;
    this.#telling = true;
    void confirmStore.alert(NOT_KEPT[reason]).finally(() => {
      this.#telling = false;
    });
  }

  /** A guest's change was stored after all (room was made): the strip no longer says otherwise. */
  kept(): void {
    if (this.#trouble !== 'unusable') this.#trouble = null;
  }

  /** A newer tab took the database over: this one asks to be reloaded, whoever is signed in. */
  #closed(): void {
    this.#told = true;
    this.#telling = true;
    void confirmStore.show({ message: RELOAD_MESSAGE, confirmText: 'reload' }).then((yes) => {
      this.#telling = false;
      if (yes) location.reload();
    });
  }
}

export const browserStorage = new BrowserStorage();
