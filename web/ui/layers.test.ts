// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { anyLayerOpen, holdLayer, openModal, topModal } from './layers';

describe('held layers', () => {
  it('stay open until every holder releases, and a second release changes nothing', () => {
    const a = holdLayer();
    const b = holdLayer();
    a();
    expect(anyLayerOpen()).toBe(true);
    b();
    b();
    expect(anyLayerOpen()).toBe(false);
  });
});

describe('modal layers', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  /** The page: a header with a button, a board holding the editor's place, and a spot for a question. */
  function page() {
    document.body.innerHTML = `
      <div id="app">
        <header><button id="new">new note</button></header>
        <main id="board"><div id="editor" tabindex="-1"><button id="sketch">sketch</button></div></main>
        <div id="toast" inert></div>
      </div>
      <div id="question" tabindex="-1"><button id="ok">ok</button></div>`;
    const $ = (id: string) => document.getElementById(id)!;
    return { $, inert: () => [...document.querySelectorAll('[inert]')].map((el) => el.id || el.tagName.toLowerCase()).sort() };
  }

  it('only the topmost is live; closing it hands the focus and liveness back to the one beneath', async () => {
    const { $, inert } = page();
    $('new').focus();
    const closeEditor = openModal($('editor'));
    expect(inert()).toEqual(['header', 'question', 'toast']);
    $('sketch').focus();
    const closeQuestion = openModal($('question'));
    expect(topModal()).toBe($('question'));
    expect(inert()).toEqual(['app', 'toast']);

    closeQuestion();
    expect(inert()).toEqual(['header', 'question', 'toast']);
    expect(document.activeElement).toBe($('sketch'));

    // Something drawn beside the editor while it is open lies beneath it too.
    const banner = document.createElement('div');
    banner.id = 'banner';
    $('app').append(banner);
    await Promise.resolve();
    expect(inert()).toContain('banner');

    closeEditor();
    closeEditor();
    // An inert the page set for itself stays.
    expect(inert()).toEqual(['toast']);
    expect(document.activeElement).toBe($('new'));
    expect(anyLayerOpen()).toBe(false);
  });

  it('a lower layer closing first leaves the topmost live', () => {
    const { $, inert } = page();
    const closeEditor = openModal($('editor'));
    const closeQuestion = openModal($('question'));
    closeEditor();
    expect(topModal()).toBe($('question'));
    expect(inert()).toEqual(['app', 'toast']);
    closeQuestion();
    expect(inert()).toEqual(['toast']);
  });

  it('a lower layer opening under an open question waits beneath it, then takes the focus', () => {
    const { $, inert } = page();
    $('new').focus();
    const closeQuestion = openModal($('question'), $('new'), 200);
    const closeEditor = openModal($('editor'), $('new'), 100);
    expect(topModal()).toBe($('question'));
    expect(inert()).toEqual(['app', 'toast']);
    expect(document.activeElement).toBe($('question'));

    closeQuestion();
    expect(inert()).toEqual(['header', 'question', 'toast']);
    // Not back to the button beneath the editor, out of reach: into the editor.
    expect(document.activeElement).toBe($('editor'));
    closeEditor();
    expect(document.activeElement).toBe($('new'));
  });
});
