// One board's notebook while its drawer is open: the pages, the active page and the autosave.
import { writeForAccount } from '../data/accountCache';
import { api, tokenStore, unreachableApi } from '../data/api';
import { browserStorage } from '../data/browserStorage.svelte';
import { cache, plainCopy, type NotebookPageChange } from '../data/cache';
import { quoted } from '../data/boardRecords';
import { confirmStore } from '../data/confirm.svelte';
import { applyLateEdits, dropLateEdit, keepLateEdit } from '../data/lateNotebookEdits';
import { newId } from '../data/normalize';
import { session } from '../data/session.svelte';
import { readKey, writeKey } from '../data/storage';
import { setUnsavedWork } from '../data/unsavedWork';
import type { NotebookPage } from '../data/types';

export const NOTEBOOK_EXPANDED_KEY = 'marblequill.notebookExpanded';
export const SAVE_DELAY_MS = 700;
/** Browsers cap what requests that outlive the page may carry (64 KiB in all); larger saves go as usual. */
const KEEPALIVE_BODY_MAX = 60_000;

export type SaveState = 'idle' | 'saving' | 'saved' | 'error';

interface Edit {
  id: string;
  title: string;
  body: string;
  typedAt: number;
}

/** "notes" for a board's first page, then "page <n>" counting the page being made. */
export function newPageTitle(pageCount: number): string {
  return pageCount === 0 ? 'notes' : `page ${pageCount + 1}`;
}

/** The title a save sends: trimmed, and "notes" when nothing is left. */
export function savedTitle(title: string): string {
  return title.trim() || 'notes';
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** A stored or served page as the drawer can show it; null when it has no usable id. */
export function readPage(raw: unknown, boardId: string): NotebookPage | null {
  if (raw === null || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'string' || r.id === '') return null;
  return {
    id: r.id,
    board_id: typeof r.board_id === 'string' ? r.board_id : boardId,
    title: text(r.title),
    body: text(r.body),
    position: typeof r.position === 'number' && Number.isFinite(r.position) ? r.position : 0,
    created_at: text(r.created_at),
    updated_at: text(r.updated_at),
  };
}

/** A stored or served list: no list is no pages, unusable entries and repeated ids are left out. */
export function readPages(raw: unknown, boardId: string): NotebookPage[] {
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const pages: NotebookPage[] = [];
  for (const item of raw) {
    const page = readPage(item, boardId);
    if (!page || seen.has(page.id)) continue;
    seen.add(page.id);
    pages.push(page);
  }
  return pages;
}

/** Where a page is made and torn out; the record it gives is read like a served one. */
interface PageHome {
  create(title: string): Promise<unknown>;
  remove(id: string): Promise<unknown>;
}

let drawerCount = 0;

export class Notebook {
  #pages = $state<NotebookPage[]>([]);
  #activeId = $state<string | null>(null);
  #loading = $state(true);
  #expanded = $state(readKey('local', NOTEBOOK_EXPANDED_KEY) === '1');
  #saveState = $state<SaveState>('idle');

  readonly boardId: string;
  // The session the drawer opened in. Once it ends (sign-in, sign-out, expiry) nothing of this drawer
  // may reach the cache or the service: the cache then belongs to someone else.
  private readonly generation = session.generation;
  private readonly userId = session.user?.id ?? null;
  private readonly token = tokenStore.get();
  private readonly owner = `notebook-${++drawerCount}`;

  private pending: Edit | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** Pages with a PATCH out; a later save of such a page waits in `queued` for its answer. */
  private patching = new Set<string>();
  private queued = new Map<string, Edit>();
  /** A guest's saves on their way into the database, by page. */
  private writing = new Map<string, Edit>();
  private busy = 0;
  private adding = false;
  /** Typed in, made or torn out since the drawer opened: a service list arriving later must not undo that. */
  private typed = new Set<string>();
  private made = new Set<string>();
  private torn = new Set<string>();

  /** The board has an owner: its pages are an account's, never a guest's, even with no session confirmed. */
  private readonly owned: boolean;

  private readonly stopEnded: () => void;

  constructor(boardId: string, owned = false) {
    this.boardId = boardId;
    this.owned = owned;
    this.stopEnded = session.on('ended', () => this.sessionEnded());
  }

  /**
   * The session ended under the drawer (a sign-in or sign-out, here or in another tab). A guest's text
   * still waiting for its save goes into the database as a late edit, which a move into the account
   * takes along; an account's can no longer be saved, and the user hears so.
   */
  private sessionEnded(): void {
    const waiting = [this.pending, ...this.queued.values()].filter((e): e is Edit => e !== null);
    this.pending = null;
    this.queued.clear();
    this.stopTimer();
    this.markUnsaved();
    if (waiting.length === 0) return;
    if (this.userId === null && !this.owned) {
      for (const { id, title, body, typedAt } of waiting) keepLateEdit({ boardId: this.boardId, id, title: savedTitle(title), body, typedAt });
    } else if (this.userId !== null) {
      void confirmStore.alert(`couldn't save the notebook page ${quoted(savedTitle(waiting[0].title))} — you were signed out.`);
    }
  }

  /** Pages written to the local database as a guest's; everything else goes to the service. */
  private get local(): boolean {
    return !session.isAuthenticated && !this.owned;
  }

  /** An account's pages go to the service, out of reach while no session is confirmed. */
  private get service(): typeof api {
    return session.isAuthenticated ? api : unreachableApi;
  }

  /** A guest's pages are made here and kept only in the local database. */
  private get home(): PageHome {
    if (!this.local) {
      const service = this.service;
      return {
        create: (title) => service.createNotebookPage(this.boardId, { title }),
        remove: (id) => service.deleteNotebookPage(this.boardId, id),
      };
    }
    return {
      create: async (title) => {
        const now = new Date().toISOString();
        return { id: newId(), board_id: this.boardId, title, body: '', position: this.pages.length + 1, created_at: now, updated_at: now };
      },
      remove: async () => undefined,
    };
  }

  /** The board's pages; the active page's fields take what is typed. */
  get pages(): NotebookPage[] {
    return this.#pages;
  }
  get activeId(): string | null {
    return this.#activeId;
  }
  /** Neither the cache nor the service has answered yet. */
  get loading(): boolean {
    return this.#loading;
  }
  /** The drawer is opened wide; kept for the next drawer. */
  get expanded(): boolean {
    return this.#expanded;
  }
  get saveState(): SaveState {
    return this.#saveState;
  }

  get activePage(): NotebookPage | null {
    return this.pages.find((p) => p.id === this.activeId) ?? null;
  }

  private get alive(): boolean {
    return session.isCurrent(this.generation) && (session.user?.id ?? null) === this.userId;
  }

  /** While guest notes still wait to move into the account, the database holds only theirs. */
  private get mayCacheSignedIn(): boolean {
    return !session.guestMarked;
  }

  private markUnsaved(): void {
    const held = this.pending !== null || this.patching.size > 0 || this.busy > 0;
    setUnsavedWork(this.owner, held, (gone) => this.leave(gone));
  }

  /** The page is hidden, or gone: the waiting edit is saved now, on requests that outlive the page. */
  private leave(gone: boolean): void {
    void this.flushSave(true);
    if (!gone || !this.alive) return;
    if (this.local) {
      for (const { id, title, body, typedAt } of this.writing.values())
        keepLateEdit({ boardId: this.boardId, id, title: savedTitle(title), body, typedAt });
      return;
    }
    // The answers these wait for will never be read.
    for (const edit of this.queued.values()) void this.patch(edit, true);
    this.queued.clear();
  }

  /**
   * A guest's write is the only copy and carries the guest mark; one the browser did not store is
   * told (and is no saved page). An account's is a cache.
   */
  private async writeCache(change: NotebookPageChange): Promise<boolean> {
    if (!this.alive) return false;
    if (this.local) {
      session.guestChanged(this.boardId);
      const result = await cache.changeNotebookPage(this.boardId, change);
      if (typeof result !== 'string') return result;
      if (this.alive && session.isCurrent(this.generation)) browserStorage.notKept(result);
      return false;
    }
    // The change as it is now, whatever the page's fields hold once the write's lock is granted.
    const copy = plainCopy(change);
    let found = true;
    await this.writeAccountCache(async () => {
      found = (await cache.changeNotebookPage(this.boardId, copy)) !== false;
    });
    return found;
  }

  /** An account's pages reach the cache only while this drawer's session is the stored one (another tab may have signed out). */
  private writeAccountCache(write: () => Promise<unknown>): Promise<boolean> {
    return writeForAccount(this.generation, this.token, async () => {
      if (this.alive && this.mayCacheSignedIn) await write();
    });
  }

  async load(): Promise<void> {
    try {
      await applyLateEdits();
      const cached = readPages(await cache.getNotebook(this.boardId), this.boardId);
      if (!this.alive) return;
      if (cached.length > 0 && this.pages.length === 0) {
        this.#pages = cached;
        this.#activeId = cached[0].id;
        this.#loading = false;
      }
      if (!session.isAuthenticated) return;
      let answer: unknown;
      try {
        answer = await api.listNotebook(this.boardId);
      } catch {
        return;
      }
      if (!this.alive || !Array.isArray(answer)) return;
      const served = readPages(answer, this.boardId).filter((p) => !this.torn.has(p.id));
      const local = new Map(this.pages.map((p) => [p.id, p]));
      const merged = served.map((p) => {
        const mine = local.get(p.id);
        return mine && this.typed.has(p.id) ? { ...p, title: mine.title, body: mine.body } : p;
      });
      for (const p of this.pages) if (this.made.has(p.id) && !served.some((s) => s.id === p.id)) merged.push(p);
      this.#pages = merged;
      if (!merged.some((p) => p.id === this.activeId)) this.#activeId = merged[0]?.id ?? null;
      await this.writeAccountCache(() => cache.putNotebook(this.boardId, served));
    } finally {
      this.#loading = false;
    }
  }

  /** After each input: the active page's fields already hold the new text. */
  scheduleSave(): void {
    const page = this.activePage;
    if (!page) return;
    this.pending = { id: page.id, title: page.title, body: page.body, typedAt: Date.now() };
    this.typed.add(page.id);
    this.#saveState = 'saving';
    this.stopTimer();
    this.timer = setTimeout(() => void this.flushSave(), SAVE_DELAY_MS);
    this.markUnsaved();
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** `keepalive`: the page may be gone before the answer comes. */
  async flushSave(keepalive = false): Promise<void> {
    this.stopTimer();
    const edit = this.pending;
    if (!edit) return;
    this.pending = null;
    this.markUnsaved();
    if (!this.alive) return;
    if (this.local) await this.saveGuest(edit);
    else await this.saveSignedIn(edit, keepalive);
  }

  private settled(): SaveState {
    return this.pending !== null || this.queued.size > 0 ? 'saving' : 'saved';
  }

  private async saveGuest(edit: Edit): Promise<void> {
    const page = this.pages.find((p) => p.id === edit.id);
    if (!page) return;
    page.title = savedTitle(edit.title);
    page.updated_at = new Date().toISOString();
    this.busy++;
    this.writing.set(edit.id, edit);
    this.markUnsaved();
    try {
      const stored = await this.writeCache({ op: 'save', page: $state.snapshot(page) });
      if (stored) dropLateEdit(this.boardId, edit.id, edit.typedAt);
      // Torn out in another window: say so rather than report a save that did not happen.
      if (this.alive) this.#saveState = stored ? this.settled() : 'error';
    } finally {
      if (this.writing.get(edit.id) === edit) this.writing.delete(edit.id);
      this.busy--;
      this.markUnsaved();
    }
  }

  private async saveSignedIn(edit: Edit, keepalive: boolean): Promise<void> {
    // One PATCH per page at a time, so the service cannot end on older text than the last save sent.
    if (this.patching.has(edit.id)) {
      this.queued.set(edit.id, edit);
      return;
    }
    this.patching.add(edit.id);
    this.markUnsaved();
    try {
      let next: Edit | undefined = edit;
      while (next) {
        await this.patch(next, keepalive);
        next = this.queued.get(edit.id);
        this.queued.delete(edit.id);
        if (!this.alive) break;
      }
    } finally {
      this.patching.delete(edit.id);
      this.markUnsaved();
    }
  }

  private async patch(edit: Edit, keepalive: boolean): Promise<void> {
    const fields = { title: savedTitle(edit.title), body: edit.body };
    keepalive ||= globalThis.document?.visibilityState === 'hidden';
    if (keepalive) keepalive = new TextEncoder().encode(JSON.stringify(fields)).length <= KEEPALIVE_BODY_MAX;
    let answer: unknown;
    try {
      answer = await this.service.updateNotebookPage(this.boardId, edit.id, fields, { keepalive });
    } catch {
      if (this.alive) this.#saveState = 'error';
      return;
    }
    if (!this.alive) return;
    const record = readPage(answer, this.boardId);
    const at = this.pages.findIndex((p) => p.id === edit.id);
    if (record && record.id === edit.id && at >= 0) {
      // The fields keep whatever was typed since this save went out.
      const { title, body } = this.pages[at];
      this.pages[at] = { ...record, title, body };
    }
    this.#saveState = this.settled();
    if (record && record.id === edit.id && at >= 0) await this.writeCache({ op: 'save', page: record });
  }

  /** Makes a page and makes it active; `shown` runs once it is in the list. The new page, or null. */
  async addPage(shown?: () => void): Promise<NotebookPage | null> {
    if (this.adding) return null;
    this.adding = true;
    this.busy++;
    this.markUnsaved();
    try {
      await this.flushSave();
      if (!this.alive) return null;
      const title = newPageTitle(this.pages.length);
      let page: NotebookPage | null;
      try {
        page = readPage(await this.home.create(title), this.boardId);
        if (!page) throw new Error('unreadable page');
      } catch {
        if (this.alive) void confirmStore.alert("couldn't create a page — are you offline?");
        return null;
      }
      if (!this.alive) return null;
      this.made.add(page.id);
      this.pages.push(page);
      this.#activeId = page.id;
      this.#saveState = 'idle';
      shown?.();
      await this.writeCache({ op: 'add', page });
      return page;
    } finally {
      this.adding = false;
      this.busy--;
      this.markUnsaved();
    }
  }

  async selectPage(id: string): Promise<void> {
    if (id === this.activeId) return;
    await this.flushSave();
    this.#activeId = id;
    this.#saveState = 'idle';
  }

  async tearOutPage(page: NotebookPage): Promise<void> {
    const yes = await confirmStore.show({
      title: 'Tear out this page?',
      message: `“${page.title}” and everything on it will be gone for good.`,
      confirmText: 'Tear out',
      cancelText: 'Keep it',
      danger: true,
    });
    if (!yes || !this.alive) return;
    if (this.pending?.id === page.id) {
      this.pending = null;
      this.stopTimer();
    }
    this.queued.delete(page.id);
    this.busy++;
    this.markUnsaved();
    try {
      try {
        await this.home.remove(page.id);
      } catch {
        if (this.alive) void confirmStore.alert("couldn't delete the page — try again");
        return;
      }
      if (!this.alive) return;
      this.torn.add(page.id);
      this.#pages = this.pages.filter((p) => p.id !== page.id);
      if (this.activeId === page.id) this.#activeId = this.pages[0]?.id ?? null;
      await this.writeCache({ op: 'remove', id: page.id });
    } finally {
      this.busy--;
      this.markUnsaved();
    }
  }

  toggleExpanded(): void {
    this.#expanded = !this.expanded;
    writeKey('local', NOTEBOOK_EXPANDED_KEY, this.expanded ? '1' : '0');
  }

  /** The drawer goes away: a waiting edit is saved (if its session still stands); answers still land. */
  destroy(): void {
    this.stopEnded();
    void this.flushSave();
  }
}
