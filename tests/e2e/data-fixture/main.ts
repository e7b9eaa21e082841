// Exposes the data layer to browser tests that need it without the board interface.
import { api, tokenStore } from '../../../web/data/api';
import { authStore, captureInviteFromUrl, getPendingInvite } from '../../../web/data/auth.svelte';
import { boardsStore } from '../../../web/data/boards.svelte';
import { cache } from '../../../web/data/cache';
import { syncChannel } from '../../../web/data/sync';

const received: unknown[] = [];
syncChannel.init();
syncChannel.subscribe((m) => received.push(m));

Object.assign(window, {
  data: { api, tokenStore, authStore, boardsStore, cache, syncChannel, captureInviteFromUrl, getPendingInvite, received },
});
document.title = 'data layer ready';
