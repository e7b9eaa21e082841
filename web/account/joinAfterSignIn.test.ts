// Joining a board right after sign-in: the account's first load and the acceptance run side by side.
import { afterEach, beforeEach, expect, test } from 'vitest';
import { tokenStore } from '../data/api';
import { authStore } from '../data/auth.svelte';
import { boardsStore } from '../data/boards.svelte';
import { deferred, FakeService, freshBrowser, json } from '../data/testSupport';
import { makeBoard } from '../data/testRecords';
import type { Board } from '../data/types';
import { session } from '../data/session.svelte';

const own = makeBoard({ id: '11111111-1111-4111-8111-111111111111', name: 'Mine', user_id: 'u1' });
const team = makeBoard({ id: '99999999-9999-4999-8999-999999999999', name: 'Team', user_id: 'u7', position: 2 });

let svc: FakeService;
beforeEach(async () => {
  await freshBrowser();
  svc = new FakeService().install();
  svc.boards = [structuredClone(own)];
  tokenStore.set('token');
  session.signedIn({ id: 'u1', email: 'ann@example.com', created_at: '2026-01-01T00:00:00.000Z' });
  session.end();
});
afterEach(() => {
  session.signedOut();
  session.end();
});

test.each(['the load', 'the acceptance'])('the joined board is listed and active when %s answers last', async (last) => {
  // The load's list is the one the service had when the load asked, before the joining.
  const held = deferred<Board[]>();
  const asked = deferred();
  let lists = 0;
  svc.on((call) => {
    if (call.method === 'GET' && call.path === '/boards' && lists++ === 0) {
      asked.resolve();
      const before = structuredClone(svc.boards);
      return held.promise.then(() => json(200, before));
    }
    if (call.method === 'POST' && call.path === '/invitations/accept') {
      svc.boards.push(structuredClone(team));
      return json(200, { board_id: team.id, board_name: team.name });
    }
    return undefined;
  });

  const loading = boardsStore.load();
  await asked.promise;
  if (last === 'the acceptance') held.resolve([]);
  const accepting = boardsStore.acceptInvitation('tok');
  if (last === 'the load') setTimeout(() => held.resolve([]), 20);
  await Promise.all([loading, accepting]);

  expect(boardsStore.boards.map((b) => b.name)).toEqual(['Mine', 'Team']);
  expect(boardsStore.activeBoardId).toBe(team.id);
});
