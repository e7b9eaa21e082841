// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi, type Mock } from 'vitest';
import type { Board, ChecklistItem, Ticket } from '../data/types';

// A stand-in boards store that records every call the editor makes, in order.
const store = vi.hoisted(() => {
  const calls: unknown[][] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...JSON.parse(JSON.stringify(args))]);
      return Promise.resolve(null);
    };
  return {
    calls,
    boardsStore: {
      boards: [] as Board[],
      creatingStatus: 'todo',
      drawingMode: false,
      updateTicket: record('updateTicket'),
      moveTicket: record('moveTicket'),
      addTicket: record('addTicket'),
    },
  };
});
vi.mock('../data/boards.svelte', () => ({ boardsStore: store.boardsStore }));

import { confirmStore } from '../data/confirm.svelte';
import { ASSIGNEE_MAX, CHECKLIST_STEPS_MAX, DESCRIPTION_MAX, NOTE_NAME_MAX, STEP_TEXT_MAX } from '../data/limits';
import { newNoteKey, offerRefused } from '../data/refusedEdits';
import { flushUnsavedWork, saveUnsavedWork } from '../data/unsavedWork';
import NoteEditor from './NoteEditor.svelte';

const BOARD: Board = {
  id: 'b1',
  user_id: null,
  name: 'My board',
  color: '#9bd0e8',
  background_color: '#b6884f',
  position: 1,
  created_at: '2026-01-02T10:00:00.000Z',
  tickets: [],
};

function note(over: Partial<Ticket> = {}): Ticket {
  return {
    id: 't1',
    board_id: 'b1',
    status: 'doing',
    name: 'buy milk',
    description: 'oat',
    assignee: 'sam',
    color: null,
    drawing: null,
    checklist: null,
    focus_count: 0,
    position: 1,
    rotation: 1.5,
    created_at: '2026-01-02T10:00:00.000Z',
    updated_at: '2026-01-03T11:30:00.000Z',
    done_at: null,
    ...over,
  };
}

const steps = (...texts: string[]): ChecklistItem[] => texts.map((text, i) => ({ id: `s${i}`, text, done: false }));

const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const type = (placeholder: string, value: string) => fireEvent.input(field(placeholder), { target: { value } });

let onClose: Mock<() => void>;

beforeEach(() => {
  store.calls.length = 0;
  store.boardsStore.boards = [BOARD];
  store.boardsStore.creatingStatus = 'todo';
  store.boardsStore.drawingMode = false;
  onClose = vi.fn<() => void>();
});
afterEach(() => {
  cleanup();
  confirmStore.cleanup();
});

describe('closing an edited note', () => {
  test.each([
    {
      name: 'unchanged: no update',
      ticket: note(),
      edits: {},
      calls: [],
    },
    {
      name: 'surrounding spaces only: no update',
      ticket: note({ name: 'x', description: 'y', assignee: 'z' }),
      edits: { title: '  x  ', description: ' y ', assignee: 'z  ' },
      calls: [],
    },
    {
      name: 'stored text with spaces is saved trimmed',
      ticket: note({ description: '  oat  ' }),
      edits: {},
      calls: [['updateTicket', 't1', { description: 'oat' }]],
    },
    {
      name: 'cleared texts: "untitled" and nulls',
      ticket: note(),
      edits: { title: '   ', description: '', assignee: ' ' },
      calls: [['updateTicket', 't1', { name: 'untitled', description: null, assignee: null }]],
    },
    {
      name: 'only the changed field is sent',
      ticket: note(),
      edits: { assignee: ' alex ' },
      calls: [['updateTicket', 't1', { assignee: 'alex' }]],
    },
    {
      name: 'a null description typed into is saved',
      ticket: note({ description: null }),
      edits: { description: 'new' },
      calls: [['updateTicket', 't1', { description: 'new' }]],
    },
    {
      name: 'blank steps dropped, checklist saved before the texts',
      ticket: note({ checklist: steps('one', '  ', 'two', '') }),
      edits: { title: 'buy oat milk' },
      calls: [
        ['updateTicket', 't1', { checklist: [{ id: 's0', text: 'one', done: false }, { id: 's2', text: 'two', done: false }] }],
        ['updateTicket', 't1', { name: 'buy oat milk' }],
      ],
    },
  ])('$name', async ({ ticket, edits, calls }) => {
    render(NoteEditor, { ticket, onClose });
    const e = edits as { title?: string; description?: string; assignee?: string };
    if (e.title !== undefined) await type('title', e.title);
    if (e.description !== undefined) await type('description', e.description);
    if (e.assignee !== undefined) await type('assignee', e.assignee);
    await fireEvent.click(screen.getByRole('button', { name: 'done' }));
    expect(store.calls).toEqual(calls);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('"send to bin": blank steps, then texts, then the move to the bin at 1', async () => {
    render(NoteEditor, { ticket: note({ checklist: steps('keep', ' ') }), onClose });
    await type('title', 'renamed');
    await fireEvent.click(screen.getByRole('button', { name: 'send to bin' }));
    expect(store.calls).toEqual([
      ['updateTicket', 't1', { checklist: [{ id: 's0', text: 'keep', done: false }] }],
      ['updateTicket', 't1', { name: 'renamed' }],
      ['moveTicket', 't1', 'bin', 1],
    ]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test.each([
    { name: 'Escape', key: { key: 'Escape' } },
    { name: 'Ctrl+Enter', key: { key: 'Enter', ctrlKey: true } },
    { name: 'Cmd+Enter', key: { key: 'Enter', metaKey: true } },
  ])('$name saves and closes once, wherever the focus is', async ({ key }) => {
    render(NoteEditor, { ticket: note(), onClose });
    await type('title', 'changed');
    await fireEvent.keyDown(window, key);
    await fireEvent.keyDown(field('description'), key);
    expect(store.calls).toEqual([['updateTicket', 't1', { name: 'changed' }]]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('a colour and a tick save at once and keep the unsaved title typing', async () => {
    render(NoteEditor, { ticket: note({ checklist: steps('a') }), onClose });
    await type('title', 'typed');
    await fireEvent.click(screen.getByRole('button', { name: 'Set color #f37070' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Use board default' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Mark step done' }));
    expect(field('title').value).toBe('typed');
    await fireEvent.click(screen.getByRole('button', { name: 'done' }));
    expect(store.calls).toEqual([
      ['updateTicket', 't1', { color: '#f37070' }],
      ['updateTicket', 't1', { color: null }],
      ['updateTicket', 't1', { checklist: [{ id: 's0', text: 'a', done: true }] }],
      ['updateTicket', 't1', { name: 'typed' }],
    ]);
  });

  test('a step left blank is removed when its field loses focus', async () => {
    render(NoteEditor, { ticket: note({ checklist: steps('a') }), onClose });
    await fireEvent.click(screen.getByTitle('Add a checklist step'));
    const fields = screen.getAllByPlaceholderText('step…');
    expect(fields).toHaveLength(2);
    await fireEvent.blur(fields[1]);
    expect(screen.getAllByPlaceholderText('step…')).toHaveLength(1);
    expect(store.calls).toEqual([['updateTicket', 't1', { checklist: [{ id: 's0', text: 'a', done: false }] }]]);
  });
});

describe('creating a note', () => {
  test('Enter in the title creates exactly one note with trimmed texts and no blank steps', async () => {
    store.boardsStore.creatingStatus = 'doing';
    render(NoteEditor, { boardId: 'b1', onClose });
    await type('title', '  plan trip ');
    await type('assignee', '   ');
    await fireEvent.click(screen.getByTitle('Add a checklist step'));
    await fireEvent.input(screen.getByPlaceholderText('step…'), { target: { value: ' book train ' } });
    await fireEvent.keyDown(screen.getByPlaceholderText('step…'), { key: 'Enter' });
    await fireEvent.click(screen.getByRole('button', { name: 'Set color #bbe09f' }));
    await fireEvent.keyDown(field('title'), { key: 'Enter' });
    await fireEvent.keyDown(field('title'), { key: 'Enter' });
    expect(store.calls).toHaveLength(1);
    expect(store.calls[0]).toEqual([
      'addTicket',
      'b1',
      'doing',
      'plan trip',
      { description: null, assignee: null, color: '#bbe09f', checklist: [{ id: expect.any(String), text: ' book train ', done: false }] },
    ]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('a blank title becomes "untitled" and no steps give a null checklist', async () => {
    render(NoteEditor, { boardId: 'b1', onClose });
    await fireEvent.click(screen.getByRole('button', { name: 'create' }));
    expect(store.calls).toEqual([
      ['addTicket', 'b1', 'todo', 'untitled', { description: null, assignee: null, color: null, checklist: null }],
    ]);
  });

  test.each([
    { name: 'Escape', act: () => fireEvent.keyDown(window, { key: 'Escape' }) },
    { name: 'cancel', act: () => fireEvent.click(screen.getByRole('button', { name: 'cancel' })) },
    { name: 'a click beside the dialog', act: () => fireEvent.click(document.querySelector('.overlay')!) },
  ])('$name discards what was typed', async ({ act }) => {
    render(NoteEditor, { boardId: 'b1', onClose });
    await type('title', 'lost');
    await act();
    expect(store.calls).toEqual([]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('"sketch" hands the title over as typed and keeps the editor open', async () => {
    const onSketch = vi.fn();
    render(NoteEditor, { boardId: 'b1', onClose, onSketch });
    await type('title', ' cat ');
    await fireEvent.click(screen.getByTitle('Draw this note instead'));
    expect(onSketch).toHaveBeenCalledWith(' cat ');
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('keys that belong to someone else', () => {
  test('Enter while an input method is composing does nothing', async () => {
    render(NoteEditor, { boardId: 'b1', onClose });
    await type('title', 'かな');
    await fireEvent.keyDown(field('title'), { key: 'Enter', isComposing: true });
    await fireEvent.keyDown(field('title'), { key: 'Enter', keyCode: 229 });
    await fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true, isComposing: true });
    await fireEvent.keyDown(window, { key: 'Escape', isComposing: true });
    expect(store.calls).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });

  test.each([
    { name: 'the sketch pad is open', setup: () => (store.boardsStore.drawingMode = true) },
    { name: 'a question is open', setup: () => void confirmStore.show({ message: 'sure?', cancelText: 'no' }) },
  ])('while $name, Escape and Ctrl+Enter leave the editor alone', async ({ setup }) => {
    render(NoteEditor, { boardId: 'b1', onClose });
    setup();
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    await fireEvent.keyDown(field('title'), { key: 'Enter' });
    expect(store.calls).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('what the editor shows', () => {
  test('facts line: column label and dates, "—" for a missing time, stored text when unreadable', () => {
    render(NoteEditor, { ticket: note({ status: 'bin', updated_at: 'not a date', created_at: '' }), onClose });
    const facts = document.querySelector('.facts')!.textContent!.replace(/\s+/g, ' ');
    expect(facts).toContain('column Bin');
    expect(facts).toContain('created —');
    expect(facts).toContain('updated not a date');
  });

  test('a note named "untitled" opens with its title selected', () => {
    render(NoteEditor, { ticket: note({ name: 'untitled' }), onClose });
    const title = field('title');
    expect(document.activeElement).toBe(title);
    expect([title.selectionStart, title.selectionEnd]).toEqual([0, 'untitled'.length]);
  });

  test('the board default swatch shows the board colour on the note', async () => {
    render(NoteEditor, { boardId: 'b1', onClose });
    const paper = document.querySelector<HTMLElement>('.note')!;
    expect(paper.style.getPropertyValue('--color')).toBe('#9bd0e8');
    await fireEvent.click(screen.getByRole('button', { name: 'Set color #f9b1c5' }));
    expect(paper.style.getPropertyValue('--color')).toBe('#f9b1c5');
    await fireEvent.click(screen.getByRole('button', { name: 'Use board default' }));
    expect(paper.style.getPropertyValue('--color')).toBe('#9bd0e8');
  });

  test('a sketch note shows its drawing instead of the description field', () => {
    render(NoteEditor, { ticket: note({ drawing: '<svg xmlns="http://www.w3.org/2000/svg"></svg>' }), onClose });
    expect(screen.queryByPlaceholderText('description')).toBeNull();
    expect(document.querySelector('img.drawing')?.getAttribute('src')).toMatch(/^data:image\/svg\+xml/);
  });
});

describe("the service's bounds", () => {
  test.each([
    { placeholder: 'title', max: NOTE_NAME_MAX, word: "that's the most a title can hold" },
    { placeholder: 'description', max: DESCRIPTION_MAX, word: "that's the most a description can hold" },
    { placeholder: 'assignee', max: ASSIGNEE_MAX, word: "that's the most an assignee can hold" },
    { placeholder: 'step…', max: STEP_TEXT_MAX, word: "that's the most a step can hold" },
  ])('$placeholder takes at most $max and says so once full', async ({ placeholder, max, word }) => {
    render(NoteEditor, { ticket: note({ checklist: steps('a') }), onClose });
    expect(field(placeholder).maxLength).toBe(max);
    await type(placeholder, 'x'.repeat(max - 1));
    expect(screen.queryByText(word)).toBeNull();
    await type(placeholder, 'x'.repeat(max));
    expect(screen.getByRole('status').textContent).toBe(word);
  });

  test(`adding a step stops at ${CHECKLIST_STEPS_MAX} and says so`, async () => {
    const word = "that's the most steps a checklist can hold";
    render(NoteEditor, { ticket: note({ checklist: steps(...Array.from({ length: CHECKLIST_STEPS_MAX - 1 }, () => 'x')) }), onClose });
    expect(screen.queryByText(word)).toBeNull();
    await fireEvent.click(screen.getByTitle('Add a checklist step'));
    await fireEvent.keyDown(screen.getAllByPlaceholderText('step…').at(-1)!, { key: 'Enter' });
    await fireEvent.click(screen.getByTitle('Add a checklist step'));
    expect(screen.getAllByPlaceholderText('step…')).toHaveLength(CHECKLIST_STEPS_MAX);
    screen.getByText(word);
  });

  test.each([
    {
      name: 'an edit',
      props: () => ({ ticket: note() }),
      key: 't1',
      draft: { name: 'buy milk', description: 'oat, and a long list' },
      word: "couldn't save your changes — they're still here",
    },
    {
      name: 'a new note',
      props: () => ({ boardId: 'b1' }),
      key: newNoteKey('b1'),
      draft: { name: 'untitled', description: 'all of it', assignee: 'sam', color: '#f37070', checklist: steps('one') },
      word: "couldn't save the new note — it's still here",
    },
  ])('$name the service refused opens with the refused text and says so, once', async ({ props, key, draft, word }) => {
    expect(offerRefused(key, draft)).toBe(true);
    render(NoteEditor, { ...props(), onClose });
    expect(screen.getByRole('alert').textContent?.trim()).toBe(word);
    expect(field('title').value).toBe(draft.name === 'untitled' ? '' : draft.name);
    expect(field('description').value).toBe(draft.description);
    expect(field('assignee').value).toBe(draft.assignee ?? 'sam');
    cleanup();
    render(NoteEditor, { ...props(), onClose });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the page going away with the editor open', () => {
  test.each([
    { name: 'an edited note keeps its typed texts', boardId: null, calls: [['updateTicket', 't1', { name: 'buy oat milk' }]] },
    { name: 'a note being made is still only discarded', boardId: 'b1', calls: [] },
  ])('$name', async ({ boardId, calls }) => {
    render(NoteEditor, boardId ? { boardId, onClose } : { ticket: note(), onClose });
    await type('title', 'buy oat milk');
    // Out of sight only: nothing yet.
    flushUnsavedWork(false);
    expect(store.calls).toEqual([]);
    await saveUnsavedWork();
    expect(store.calls).toEqual(calls);
    expect(onClose).not.toHaveBeenCalled();
  });

  test('closing after that sends nothing twice', async () => {
    const ticket = note();
    render(NoteEditor, { ticket, onClose });
    await type('title', 'buy oat milk');
    await saveUnsavedWork();
    ticket.name = 'buy oat milk'; // as the store's optimistic change leaves it
    await fireEvent.click(screen.getByRole('button', { name: 'done' }));
    expect(store.calls).toEqual([['updateTicket', 't1', { name: 'buy oat milk' }]]);
  });
});
