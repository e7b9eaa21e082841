import './board/page.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { fontStore } from './ui/fontStore.svelte';
import { headStartSettled, openCacheDb } from './data/cache';
import { applyLateEdits } from './data/lateNotebookEdits';
import { isDesktopShell } from './data/env';
import { guardUnsavedWork, saveUnsavedWork } from './data/unsavedWork';
import { firstBoardShown } from './lazy';
import { injectAnalyticsTag } from './visitors/analytics';
import { installPromptStore } from './visitors/installPrompt.svelte';
import { onPageBusyChange, pageBusy } from './visitors/pageBusy.svelte';

// Opening the local database takes the longest at start (most of all on a new profile): the page's
// head began it, with the first read of the boards; the cache takes both over before the page is built.
void openCacheDb();
// Notebook text that a page going away could only keep aside.
void applyLateEdits();
// The stored font is on the root element before anything is drawn.
fontStore.init();
// The extension's build leaves the tag and the worker out: its page runs neither, and a store's
// review reads every file it ships. The mode is fixed at build time, so the code goes with it.
if (import.meta.env.MODE !== 'extension') injectAnalyticsTag();

// Only a page served over HTTP can have a worker or be installed; the shell and the extension serve theirs otherwise.
// The worker's first install fetches and stores every file of the page: it waits until the first
// board is on screen, rather than share the disk and the network with it.
if (import.meta.env.MODE !== 'extension' && (location.protocol === 'http:' || location.protocol === 'https:')) {
  firstBoardShown
    .then(() => import('./visitors/registerWorker'))
    .then(({ registerWorker }) => registerWorker({ busy: pageBusy, onBusyChange: onPageBusyChange }))
    .catch(() => {});
  installPromptStore.init();
}

guardUnsavedWork();
// The shell's "quit" ends the page without the browser's question: what is held is saved first.
if (isDesktopShell()) {
  void import('./data/shellWindow')
    .then(({ onQuitRequested }) => onQuitRequested(saveUnsavedWork))
    .catch(() => {});
}

// Drawn before what the head began has ended, the page would be laid out twice, around "loading…"
// and then around the board, and that first layout holds up the database's answers on the page's
// thread. It waits for them, a short while at most.
const HEAD_START_WAIT_MS = 250;
const target = document.getElementById('app');
if (target) {
  void Promise.race([headStartSettled(), new Promise((ok) => setTimeout(ok, HEAD_START_WAIT_MS))]).then(() =>
    mount(App, { target }),
  );
}
