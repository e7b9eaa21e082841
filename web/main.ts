import './board/page.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { fontStore } from './ui/fontStore.svelte';
import { openCacheDb } from './data/cache';
import { applyLateEdits } from './data/lateNotebookEdits';
import { guardUnsavedWork } from './data/unsavedWork';
import { injectAnalyticsTag } from './visitors/analytics';
import { installPromptStore } from './visitors/installPrompt.svelte';
import { onPageBusyChange, pageBusy } from './visitors/pageBusy.svelte';

// Opening the local database takes the longest at start (most of all on a new profile): it begins
// before the page is built, and the boards' first read finds it open.
void openCacheDb();
// Notebook text that a page going away could only keep aside.
void applyLateEdits();
// The stored font is on the root element before anything is drawn.
fontStore.init();
injectAnalyticsTag();

// Only a page served over HTTP can have a worker or be installed; the shell and the extension serve theirs otherwise.
if (location.protocol === 'http:' || location.protocol === 'https:') {
  import('./visitors/registerWorker')
    .then(({ registerWorker }) => registerWorker({ busy: pageBusy, onBusyChange: onPageBusyChange }))
    .catch(() => {});
  installPromptStore.init();
}

guardUnsavedWork();

const target = document.getElementById('app');
if (target) mount(App, { target });
