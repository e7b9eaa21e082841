// The page's only road to the board service.
import { API_BASE_URL } from '../config';
import { normalizeBoard, normalizeBoards, normalizeTicket } from './normalize';
import { SESSION_EXPIRED_EVENT } from './session.svelte';
import { syncChannel } from './sync';
import type {
  ArchiveDays,
  Board,
  BoardAccess,
  BoardPatch,
  FocusSession,
  FocusSessionResult,
  HistoryFilter,
  InvitationAcceptResult,
  InvitationPreview,
  NotebookPage,
  SignInResult,
  Ticket,
  TicketPatch,
  User,
} from './types';

export { API_BASE_URL, SESSION_EXPIRED_EVENT };

export const TOKEN_KEY = 'marblequill.token';
export const SESSION_EXEMPT_PATHS: readonly string[] = ['/auth/login', '/auth/verify', '/auth/request-code', '/auth/logout'];
export const SYNC_PATH_PREFIXES: readonly string[] = ['/boards', '/tickets', '/invitations'];

export const tokenStore = {
  get(): string | null {
    try {
      return globalThis.localStorage?.getItem(TOKEN_KEY) ?? null;
    } catch {
      return null;
    }
  },
  set(token: string): void {
    try {
      globalThis.localStorage?.setItem(TOKEN_KEY, token);
    } catch {
      // storage unavailable: later calls go out without a token
    }
  },
  clear(): void {
    try {
      globalThis.localStorage?.removeItem(TOKEN_KEY);
    } catch {
      // nothing to remove
    }
  },
};

export class ApiError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

export type Method = 'GET' | 'POST' | 'PATCH' | 'DELETE';

/** `keepalive`: the request outlives the page that sends it (only for small bodies; the browser caps them). */
export interface RequestOptions {
  keepalive?: boolean;
}

/** Browsers cap what requests that outlive the page may carry (64 KiB in all). */
const KEEPALIVE_BODY_MAX = 60_000;

export async function request<T = unknown>(method: Method, path: string, body?: unknown, options: RequestOptions = {}): Promise<T> {
  // An id or token of "." or ".." would be resolved away by the URL and send the call
  // to another route, so such a call never goes out.
  if (path.split('?', 1)[0].split('/').some((part) => part === '.' || part === '..')) {
    throw new TypeError(`${method} ${path}: not a valid path`);
  }
  const headers: Record<string, string> = {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const token = tokenStore.get();
  if (token) headers['Authorization'] = `Bearer ${token}`;

  const text = body === undefined ? undefined : JSON.stringify(body);
  // A body past the browser's cap would make the call fail at once; it goes as usual then.
  const keepalive = options.keepalive && new TextEncoder().encode(text ?? '').length <= KEEPALIVE_BODY_MAX;
  const res = await fetch(API_BASE_URL + path, {
    method,
    headers,
    body: text,
    ...(keepalive ? { keepalive: true } : {}),
  });

  if (res.status < 200 || res.status > 299) {
    let message = `${method} ${path} -> ${res.status}`;
    try {
      const data = await res.json();
      const detail = data?.detail;
      if (typeof detail === 'string' && detail !== '') message = detail;
    } catch {
      // unreadable error body: keep the fallback text
    }
    // Only the session that sent this token may be ended by its 401: a sign-in
    // that happened while the call was out keeps its newer token.
    if (res.status === 401 && token && !SESSION_EXEMPT_PATHS.includes(path) && tokenStore.get() === token && typeof window !== 'undefined') {
      window.dispatchEvent(new CustomEvent(SESSION_EXPIRED_EVENT, { detail: { path } }));
    }
    throw new ApiError(res.status, message);
  }

  if (method !== 'GET' && SYNC_PATH_PREFIXES.some((prefix) => path.startsWith(prefix))) {
    syncChannel.notify({ type: 'boards-changed' });
  }

  if (res.status === 204) return undefined as T;
  return (await res.json()) as T;
}

/** One path segment: ids and tokens of the usual form pass unchanged. */
const seg = encodeURIComponent;

export interface NewBoardBody {
  id: string;
  name: string;
  color?: string | null;
  background_color?: string | null;
  position?: number;
}

export type NewTicketBody = Pick<Ticket, 'id' | 'board_id' | 'name' | 'status' | 'position' | 'rotation'> &
  Partial<Pick<Ticket, 'description' | 'assignee' | 'color' | 'drawing' | 'checklist'>>;

export const api = {
  requestCode: (email: string) => request<void>('POST', '/auth/request-code', { email }),
  verifyCode: (email: string, code: string, landingBackground: string, password?: string) =>
    request<SignInResult>('POST', '/auth/verify', {
      email,
      code,
      landing_background_on_register: landingBackground,
      ...(password ? { password } : {}),
    }),
  loginPassword: (email: string, password: string) => request<SignInResult>('POST', '/auth/login', { email, password }),
  setPassword: (password: string) => request<User>('POST', '/auth/set-password', { password }),
  updateEmailPreferences: (enabled: boolean) =>
    request<User>('PATCH', '/auth/email-preferences', { marketing_emails_enabled: enabled }),
  updateArchivePreferences: (days: ArchiveDays) =>
    request<User>('PATCH', '/auth/archive-preferences', { archive_done_after_days: days }),
  logout: () => request<void>('POST', '/auth/logout'),
  me: () => request<User>('GET', '/auth/me'),

  listBoards: async (): Promise<Board[]> => {
    const list = await request<unknown>('GET', '/boards');
    // Read as "no boards", a broken answer would make a first board in a full account.
    if (!Array.isArray(list)) throw new TypeError('GET /boards: not a list');
    return normalizeBoards(list);
  },
  createBoard: async (board: NewBoardBody): Promise<Board> => {
    const saved = normalizeBoard(await request<unknown>('POST', '/boards', board));
    if (!saved) throw new TypeError('POST /boards: not a board');
    return saved;
  },
  updateBoard: (board: string, fields: BoardPatch) => request<void>('PATCH', `/boards/${seg(board)}`, fields),
  deleteBoard: (board: string) => request<void>('DELETE', `/boards/${seg(board)}`),

  createTicket: async (ticket: NewTicketBody): Promise<Ticket> => {
    const saved = normalizeTicket(await request<unknown>('POST', '/tickets', ticket), ticket.board_id);
    if (!saved) throw new TypeError('POST /tickets: not a note');
    return saved;
  },
  updateTicket: (ticket: string, patch: TicketPatch, options?: RequestOptions) =>
    request<Ticket>('PATCH', `/tickets/${seg(ticket)}`, patch, options),
  deleteTicket: (ticket: string) => request<void>('DELETE', `/tickets/${seg(ticket)}`),

  recordFocusSession: (session: FocusSession) => {
    const body: FocusSession = { duration_seconds: session.duration_seconds, started_at: session.started_at };
    if (session.ticket_id) body.ticket_id = session.ticket_id;
    return request<FocusSessionResult>('POST', '/focus/sessions', body);
  },

  listNotebook: (board: string) => request<NotebookPage[]>('GET', `/boards/${seg(board)}/notebook`),
  createNotebookPage: (board: string, page?: { title?: string; body?: string }) =>
    request<NotebookPage>('POST', `/boards/${seg(board)}/notebook`, page ?? {}),
  updateNotebookPage: (board: string, page: string, fields: { title: string; body: string }, options?: RequestOptions) =>
    request<NotebookPage>('PATCH', `/boards/${seg(board)}/notebook/${seg(page)}`, fields, options),
  deleteNotebookPage: (board: string, page: string) =>
    request<void>('DELETE', `/boards/${seg(board)}/notebook/${seg(page)}`),

  fetchHistory: (filter: HistoryFilter) => {
    const query = new URLSearchParams();
    for (const key of ['board_id', 'from', 'to'] as const) {
      const value = filter[key];
      if (value) query.append(key, value);
    }
    const qs = query.toString();
    return request<Ticket[]>('GET', qs ? `/tickets/history?${qs}` : '/tickets/history');
  },
  restoreTicket: (ticket: string) => request<void>('POST', `/tickets/${seg(ticket)}/restore`),

  getAccess: (board: string) => request<BoardAccess>('GET', `/boards/${seg(board)}/access`),
  inviteMember: (board: string, email: string) =>
    request<void>('POST', `/boards/${seg(board)}/invitations`, { email, role: 'editor' }),
  revokeInvitation: (board: string, invitation: string) =>
    request<void>('DELETE', `/boards/${seg(board)}/invitations/${seg(invitation)}`),
  removeMember: (board: string, user: string) => request<void>('DELETE', `/boards/${seg(board)}/members/${seg(user)}`),
  peekInvitation: (token: string) => request<InvitationPreview>('GET', `/invitations/${seg(token)}`),
  acceptInvitation: (token: string) => request<InvitationAcceptResult>('POST', '/invitations/accept', { token }),
};

/**
 * The service as a page that cannot confirm its session sees it: every call fails as an
 * unreachable service's does, so an account's record is never changed as a guest's.
 */
export const unreachableApi = Object.fromEntries(
  Object.keys(api).map((name) => [name, () => Promise.reject(new TypeError('Failed to fetch'))]),
) as unknown as typeof api;
