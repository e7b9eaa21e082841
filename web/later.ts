// What the first screen shows but the first board does without: the focus timer, the account menu,
// the quote of the day and the landing below the board; and the share dialog, which opens from the
// board menu and shares the account's pieces. One file, fetched once the first board is on screen,
// so that when one of them shows, all of them can.
export { default as AccountMenu } from './account/AccountMenu.svelte';
export { default as FocusTimer } from './focus/FocusTimer.svelte';
export { default as QuoteOfTheDay } from './focus/QuoteOfTheDay.svelte';
export { default as GuestLanding } from './visitors/GuestLanding.svelte';
export { default as ShareDialog } from './account/ShareDialog.svelte';
