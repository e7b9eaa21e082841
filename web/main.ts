import './board/page.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { fontStore } from './board/fontStore.svelte';

// The stored font is on the root element before anything is drawn.
fontStore.init();

// The analytics tag, and on pages served over HTTP the service worker and the install prompt,
// start here with the delivery and banner code.

const target = document.getElementById('app');
if (target) mount(App, { target });
