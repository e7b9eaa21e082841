// Records as the board service sends and receives them (snake_case on the wire).

export type TicketStatus = 'todo' | 'doing' | 'done' | 'bin';

export interface ChecklistItem {
  id: string;
  text: string;
  done: boolean;
}

export interface Ticket {
  id: string;
  board_id: string;
  status: TicketStatus;
  name: string;
  description: string | null;
  assignee: string | null;
  /** null follows the board's colour */
  color: string | null;
  /** SVG document of a sketch note */
  drawing: string | null;
  checklist: ChecklistItem[] | null;
  focus_count: number;
  position: number;
  rotation: number;
  created_at: string;
  updated_at: string;
  done_at: string | null;
}

export interface Board {
  id: string;
  /** owner's user id; null for a guest's board */
  user_id: string | null;
  name: string;
  color: string | null;
  background_color: string | null;
  position: number;
  created_at: string;
  tickets: Ticket[];
}

export interface NotebookPage {
  id: string;
  board_id: string;
  title: string;
  body: string;
  position: number;
  created_at: string;
  updated_at: string;
}

export type ArchiveDays = null | 1 | 7 | 30;

export interface User {
  id: string;
  email: string;
  created_at: string;
  has_password?: boolean;
  marketing_emails_enabled?: boolean;
  archive_done_after_days?: ArchiveDays;
}

export interface Member {
  user_id: string;
  email: string;
  role: 'owner' | 'editor';
}

export interface Invitation {
  id: string;
  email: string;
  expires_at: string;
}

export interface BoardAccess {
  members: Member[];
  invitations: Invitation[];
}

export interface InvitationPreview {
  email: string;
  inviter_email: string;
  board_name: string;
}

export interface InvitationAcceptResult {
  board_id: string;
  board_name: string;
}

export interface SignInResult {
  token: string;
  user: User;
}

export interface FocusSession {
  /** left out when the session belongs to no note */
  ticket_id?: string;
  duration_seconds: number;
  started_at: string;
}

export interface FocusSessionResult {
  ticket_focus_count: number | null;
}

/** The fields of a note that a patch may change. */
export type TicketPatch = Partial<
  Pick<Ticket, 'name' | 'description' | 'assignee' | 'status' | 'color' | 'checklist' | 'position'>
>;

/** The fields of a board that a patch may change. */
export type BoardPatch = Partial<Pick<Board, 'name' | 'color' | 'background_color' | 'position'>>;

export interface HistoryFilter {
  board_id?: string;
  from?: string;
  to?: string;
}

export type SyncMessage = { type: 'boards-changed' };
