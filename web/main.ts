import './board/page.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { fontStore } from './ui/fontStore.svelte';
import { openCacheDb } from './data/cache';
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
injectAnalyticsTag();

// Only a page served over HTTP can have a worker or be installed; the shell and the extension serve theirs otherwise.
// The worker's first install fetches and stores every file of the page: it waits until the first
// board is on screen, rather than share the disk and the network with it.
if (location.protocol === 'http:' || location.protocol === 'https:') {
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

const target = document.getElementById('app');
if (target) mount(App, { target });
