// Prints what a board at the service's bound of 2,000 notes costs, signed in against the service
// binary, in Chromium at 1100 x 740, each figure beside a baseline from the same run:
// - the switch to it from a 3-note board (tab pressed → every card drawn and the next frame painted),
//   beside its look alone: the same board's drawn markup, taken from the page once drawn, put into
//   a blank page of the same styles in the same browser, to its next paint; run by run, in pairs;
// - the frame times while a note is dragged across it, beside as many static boxes dragged alike.
// Asserts nothing; only the ratios mean much on a shared machine. Traffic stays on loopback.
// MQ_BENCH_RUNS sets the number of runs (5); MQ_BENCH_PROFILE=FILE writes a CPU profile of the
// first switch, of a page built without minifying (open it in the browser's DevTools, Performance panel).
import { writeFile } from 'node:fs/promises';
import { LARGE, inFreshProfile, servedBoards, signedInOn } from './servedBoards.mjs';
import { dragFrames, fmt, machineLoad, median, pairedRatios, ratio, spread, staticBoxes, stats } from './measure.mjs';

const RUNS = Number(process.env.MQ_BENCH_RUNS ?? 5);
const PROFILE = process.env.MQ_BENCH_PROFILE ?? '';
const VIEWPORT = { width: 1100, height: 740 };

const loadAtStart = machineLoad();
// The blank page of the board's own styles, made from the drawn page in each run.
let lookPage = '';
const served = await servedBoards({ minify: !PROFILE, extra: { '/__look': () => lookPage, '/__boxes': staticBoxes(LARGE) } });

/** Waits for the page's fonts, its grain tiles and the end of its entry animations. */
async function settled(page) {
  await page.evaluate(() => document.fonts.ready);
  await page
    .waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--card-grain').includes('url('), null, { timeout: 10_000 })
    .catch(() => {});
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity), null, {
    timeout: 30_000,
  });
  await page.waitForTimeout(500);
}

/** From the click on the tab to the frame after the one in which every card of the board is in the page. */
function armSwitch(page, count) {
  return page.evaluate((count) => {
    window.__switched = new Promise((done) => {
      addEventListener(
        'click',
        (e) => {
          const pressed = e.timeStamp;
          const tick = () => {
            if (document.querySelectorAll('main.board .note').length === count) requestAnimationFrame(() => done(performance.now() - pressed));
            else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        },
        { capture: true, once: true },
      );
    });
  }, count);
}

/** The drawn page's head and root without scripts, an empty "app", and the markup that was in it. */
const drawnLook = (page) =>
  page.evaluate(() => {
    const root = document.documentElement.cloneNode(true);
    for (const el of root.querySelectorAll('script, link[rel="modulepreload"]')) el.remove();
    const app = root.querySelector('#app');
    const markup = app.innerHTML;
    app.replaceChildren();
    return { blank: `<!doctype html>${root.outerHTML}`, markup };
  });

/** Time from putting `markup` into the blank page's "app" to the frame after the one that painted it. */
const paintLook = (page, markup) =>
  page.evaluate(
    (markup) =>
      new Promise((done) => {
        const start = performance.now();
        document.getElementById('app').innerHTML = markup;
        requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
      }),
    markup,
  );

const out = { switches: [], looks: [], board: [], boxes: [], landed: true };
try {
  for (let run = 0; run < RUNS; run++) {
    // No offline worker: it would answer the bench's own pages with the board's.
    await inFreshProfile(async (context) => {
      await context.addInitScript(signedInOn(served.token, served.small));
      const page = await context.newPage();
      await page.goto(served.url);
      await page.locator('main.board .note').first().waitFor();
      await settled(page);
      await armSwitch(page, LARGE);
      const cdp = run === 0 && PROFILE ? await context.newCDPSession(page) : null;
      if (cdp) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
        await cdp.send('Profiler.start');
      }
      await page.locator(`.tab-wrap[data-board-id="${served.large}"] .tab`).click();
      out.switches.push(await page.evaluate(() => window.__switched));
      if (cdp) {
        const { profile } = await cdp.send('Profiler.stop');
        await writeFile(PROFILE, JSON.stringify(profile));
        await cdp.detach();
      }
      await settled(page);

      // The look of the board as switched to, before the drag moves a note; painted after the drag.
      const { blank, markup } = await drawnLook(page);

      // Every run drags one more note of the same account into "Done".
      const done = (await page.locator('[data-drop-target="done"] .note').count()) + 1;
      const moved = await dragFrames(page);
      out.board.push(...moved.frames);
      // A loaded machine may take longer than the drag's own wait to redraw the columns.
      const landed = await page
        .waitForFunction((n) => document.querySelectorAll('[data-drop-target="done"] .note').length === n, done, { timeout: 10_000 })
        .then(() => true, () => false);
      out.landed &&= landed;

      lookPage = blank;
      const look = await context.newPage();
      await look.goto(`${served.origin}/__look`);
      await settled(look);
      out.looks.push(await paintLook(look, markup));
      await look.close();

      await page.goto(`${served.origin}/__boxes`);
      await page.locator('.note').first().waitFor();
      await page.waitForTimeout(300);
      out.boxes.push(...(await dragFrames(page)).frames);
    }, { viewport: VIEWPORT, workers: false });
  }
} finally {
  await served.close();
}

const paired = spread(pairedRatios(out.switches, out.looks), '×', 2);
console.log(`switch from a 3-note board to a board of ${LARGE} notes, signed in, ${VIEWPORT.width}×${VIEWPORT.height} (tab pressed → every card drawn, next frame painted):`);
console.log(`  the switch:                                                  ${spread(out.switches)}`);
console.log(`  its look alone (its drawn markup into a blank page of its styles): ${spread(out.looks)}`);
console.log(`  switch ÷ look, run by run: ${paired} (goal ≤ 1.5×); ratio of the medians ${ratio(median(out.switches), median(out.looks))}`);
const over = (xs) => xs.filter((f) => f > 20).length;
const b = stats(out.board);
const s = stats(out.boxes);
console.log(`drag across the board of ${LARGE} notes (frame interval ms): ${fmt(b)}; frames over 20 ms: ${over(out.board)}`);
console.log(`  baseline, ${LARGE} static divs dragged alike:     ${fmt(s)}; frames over 20 ms: ${over(out.boxes)}`);
console.log(`  drag p95 ratio: ${ratio(b.p95, s.p95)} (goal ≤ 1.25×); the note landed in "Done": ${out.landed ? 'yes' : 'no'}`);
console.log(`machine: ${loadAtStart} at the start, ${machineLoad()} at the end`);
