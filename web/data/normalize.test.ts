import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from './api';
import { cache, openCacheDb } from './cache';
import { newId, normalizeBoard, normalizeBoards, normalizeChecklist } from './normalize';
import { FakeService, freshBrowser, json } from './testSupport';
import { makeBoard, makeTicket } from './testRecords';

beforeEach(freshBrowser);

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('checklist steps as stored by someone else', () => {
  it.each([
    ['a step without an id gets a fresh one', [{ text: 'a', done: false }], [{ text: 'a', done: false }]],
    ['a blank id counts as none', [{ id: ' ', text: 'a', done: true }], [{ text: 'a', done: true }]],
    ['a repeated id keeps its first step', [{ id: 's', text: 'a', done: false }, { id: 's', text: 'b', done: true }], [{ id: 's', text: 'a', done: false }]],
    ['null text reads as empty, a missing done as not done', [{ id: 's', text: null }], [{ id: 's', text: '', done: false }]],
    ['a number as text is kept as its digits', [{ id: 's', text: 42, done: 'yes' }], [{ id: 's', text: '42', done: false }]],
    ['entries that are not steps are left out', [null, 'x', 3, [], { id: 's', text: 'ok', done: false }], [{ id: 's', text: 'ok', done: false }]],
  ])('%s', (_name, raw, expected) => {
    const steps = normalizeChecklist(raw)!;
    expect(steps).toMatchObject(expected);
    for (const step of steps) expect(step.id === 's' || UUID.test(step.id)).toBe(true);
  });

  it.each([null, undefined, 'steps', { 0: {} }])('%j is no checklist', (raw) => {
    expect(normalizeChecklist(raw)).toBeNull();
  });
});

describe('boards and notes as stored by someone else', () => {
  it.each([
    ['notes null', { ...makeBoard(), tickets: null }, { tickets: [] }],
    ['notes an object', { ...makeBoard(), tickets: { a: 1 } }, { tickets: [] }],
    ['name null', { ...makeBoard(), name: null }, { name: '' }],
    ['position not a number', { ...makeBoard(), position: 'x' }, { position: 0 }],
    ['a non-hex colour is kept for the views to refuse', { ...makeBoard(), color: 'red; x: url(y)' }, { color: 'red; x: url(y)' }],
  ])('a board with %s still shows', (_name, raw, expected) => {
    expect(normalizeBoard(raw)).toMatchObject(expected);
  });

  it.each([
    ['a note without an id is left out', [{ name: 'x' }], []],
    ['a repeated note id keeps the first', [makeTicket({ id: 'n', name: 'a' }), makeTicket({ id: 'n', name: 'b' })], ['a']],
    ['an unknown status reads as "todo"', [makeTicket({ status: 'archived' as never })], ['t1']],
    ['text fields null or missing', [{ id: 'n', name: null, description: 7 }], ['']],
  ])('%s', (_name, tickets, names) => {
    const board = normalizeBoard({ ...makeBoard(), tickets })!;
    expect(board.tickets.map((t) => t.name)).toEqual(names);
    for (const t of board.tickets) {
      expect(['todo', 'doing', 'done', 'bin']).toContain(t.status);
      expect(t.board_id).toBe('b1');
    }
  });

  it('a list keeps only usable boards, each once', () => {
    expect(normalizeBoards([null, { name: 'no id' }, makeBoard(), makeBoard({ name: 'again' })]).map((b) => b.name)).toEqual(['b1']);
    expect(normalizeBoards({ boards: [] })).toEqual([]);
  });
});

describe('at the edge', () => {
  it('the database gives normalised boards whatever it holds', async () => {
    const db = (await openCacheDb())!;
    await db.put('boards', { id: 'b1', tickets: [{ id: 'n', checklist: [{ text: null }, { text: null }] }] } as never);
    const [board] = await cache.getAllBoards();
    expect(board.tickets[0].checklist).toHaveLength(2);
    expect(new Set(board.tickets[0].checklist!.map((s) => s.id)).size).toBe(2);
  });

  it('a list answer that is not a list fails instead of reading as an empty account', async () => {
    new FakeService().install().on(() => json(200, { boards: [] }));
    await expect(api.listBoards()).rejects.toThrow(TypeError);
  });
});

describe('newId', () => {
  const real = globalThis.crypto;
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['with randomUUID', real],
    // A page served over plain HTTP from a local-network address has no randomUUID.
    ['outside a secure context', { getRandomValues: (b: Uint8Array) => real.getRandomValues(b) }],
  ])('%s gives distinct version-4 ids', (_name, crypto) => {
    vi.stubGlobal('crypto', crypto);
    const ids = Array.from({ length: 50 }, newId);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(new Set(ids).size).toBe(50);
  });
});
