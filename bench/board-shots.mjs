// Screenshots of the signed-in board for comparing two builds' look: the 3-note board (also with a
// note under the pointer and a note held mid-drag), then the 2,000-note board after switching to it (top, middle and bottom of the page) and loaded afresh,
// then the editor (a note with a checklist), the sketch pad, the bin, the notebook and a guest's log-in
// dialog, at 1100 x 740 and 390 x 844. The notes are the same on every run, so two builds' shots compare
// pixel for pixel (ImageMagick: compare -metric AE a.png b.png diff.png).
//   node bench/board-shots.mjs OUT_DIR [SOURCE_TREE]   (SOURCE_TREE: another checkout's root, default this one)
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { inFreshProfile, servedBoards, signedInOn } from './servedBoards.mjs';

const [outArg, treeArg] = process.argv.slice(2);
if (!outArg) {
  console.error('usage: node bench/board-shots.mjs OUT_DIR [SOURCE_TREE]');
  process.exit(2);
}
const out = resolve(outArg);
await mkdir(out, { recursive: true });
const served = await servedBoards(treeArg ? { root: resolve(treeArg) } : {});

/** Waits until the page has its fonts, its baked grain tiles (paper and cork), and no animation left running. */
async function settled(page) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => ['--card-grain', '--cork-grain'].every((p) => getComputedStyle(document.documentElement).getPropertyValue(p).includes('url(')));
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));
  await page.waitForTimeout(400);
}

async function shoot(page, name, scrollTo) {
  await page.mouse.move(1, 1);
  if (scrollTo !== undefined) {
    await page.evaluate((f) => window.scrollTo(0, f * (document.documentElement.scrollHeight - innerHeight)), scrollTo);
    await page.waitForTimeout(300);
  }
  await settled(page);
  await page.screenshot({ path: join(out, `${name}.png`) });
}

try {
  for (const viewport of [
    { width: 1100, height: 740 },
    { width: 390, height: 844 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    for (const start of ['small', 'large']) {
      await inFreshProfile(async (context) => {
        await context.addInitScript(signedInOn(served.token, served[start]));
        const page = await context.newPage();
        await page.goto(served.url);
        await page.locator('.note').first().waitFor();
        if (start === 'small') {
          await shoot(page, `small-${size}`);
          const box = await page.locator('.note').first().boundingBox();
          const [x, y] = [box.x + box.width / 2, box.y + box.height / 3];
          await page.mouse.move(x, y);
          await settled(page);
          await page.screenshot({ path: join(out, `small-${size}-hover.png`) });
          await page.mouse.down();
          await page.mouse.move(x + 60, y + 40, { steps: 4 });
          await settled(page);
          await page.screenshot({ path: join(out, `small-${size}-held.png`) });
          await page.keyboard.press('Escape');
          await page.mouse.move(x, y, { steps: 4 });
          await page.mouse.up();
          await page.locator(`.tab-wrap[data-board-id="${served.large}"] .tab`).click();
          await page.waitForFunction((n) => document.querySelectorAll('.note').length === n, 2000, { timeout: 120_000 });
          await shoot(page, `switched-${size}-top`);
          await shoot(page, `switched-${size}-middle`, 0.5);
          await shoot(page, `switched-${size}-bottom`, 1);
        } else {
          await page.waitForFunction((n) => document.querySelectorAll('.note').length === n, 2000, { timeout: 120_000 });
          await shoot(page, `large-${size}-top`);
          await shoot(page, `large-${size}-middle`, 0.37);
        }
      }, { viewport });
    }
  }
  for (const viewport of [
    { width: 1100, height: 740 },
    { width: 390, height: 844 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    await inFreshProfile(async (context) => {
      await context.addInitScript(signedInOn(served.token, served.small));
      const opened = async () => {
        const page = await context.newPage();
        await page.goto(served.url);
        await page.locator('.note').first().waitFor();
        return page;
      };
      let page = await opened();
      await page.getByRole('button', { name: /^Open note: call the printer/ }).click();
      const editor = page.getByRole('dialog', { name: 'Note details' });
      await editor.waitFor();
      await shoot(page, `editor-${size}`);
      await page.close();

      page = await opened();
      await page.getByRole('button', { name: 'New note', exact: true }).click();
      await page.getByRole('dialog', { name: 'Note details' }).getByTitle('Draw this note instead').click();
      await page.locator('.draw-overlay').waitFor();
      await shoot(page, `pad-${size}`);
      await page.close();

      page = await opened();
      const bin = page.locator('[data-drop-target="bin"]');
      if ((await bin.getAttribute('aria-label')) === 'Bin (empty)') {
        const a = await page.getByRole('button', { name: /^Open note: order more paper/ }).boundingBox();
        const b = await bin.boundingBox();
        await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
        await page.mouse.down();
        await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 12 });
        await page.mouse.up();
        await page.waitForFunction(() => document.querySelector('[data-drop-target="bin"]')?.getAttribute('aria-label') === 'Open bin (1)');
      }
      await bin.click();
      await page.getByRole('dialog', { name: 'Bin' }).waitFor();
      await shoot(page, `bin-${size}`);
      await page.close();

      page = await opened();
      await page.locator('[data-notebook-toggle]').click();
      const drawer = page.getByRole('complementary', { name: 'Board notebook' });
      await drawer.waitFor();
      await drawer.getByText('opening the notebook…').waitFor({ state: 'detached' });
      await shoot(page, `notebook-${size}`);
    }, { viewport });
    await inFreshProfile(async (context) => {
      // A guest's starter notes get random tilts: a seeded random makes them the same on every run.
      await context.addInitScript(() => {
        let s = 42;
        Math.random = () => ((s = (s * 16807) % 2147483647) - 1) / 2147483646;
      });
      const page = await context.newPage();
      await page.goto(served.url);
      await page.locator('.note').first().waitFor();
      await page.locator('header').getByRole('button', { name: 'log in', exact: true }).click();
      await page.getByRole('dialog', { name: 'Log in' }).waitFor();
      await shoot(page, `signin-${size}`);
    }, { viewport });
  }
  console.log(`screenshots in ${out}`);
} finally {
  await served.close();
}
