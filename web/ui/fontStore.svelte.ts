// The note handwriting the user chose, and whether it applies to the whole page.
import { readKey, writeKey } from '../data/storage';

export type FontKey = 'handwritten' | 'clean' | 'marker';

export const FONT_STACKS: Record<FontKey, string> = {
  handwritten: "'Caveat', 'Patrick Hand', cursive",
  clean: "'Nunito', -apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif",
  marker: "'Permanent Marker', 'Caveat', cursive",
};

const FONT_KEY = 'marblequill.font';
const EVERYWHERE_KEY = 'marblequill.font.everywhere';

function isFontKey(value: unknown): value is FontKey {
  return typeof value === 'string' && Object.hasOwn(FONT_STACKS, value);
}

function root(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

export class FontStore {
  current = $state<FontKey>('handwritten');
  applyEverywhere = $state(false);

  /** Reads the stored choice and puts it on the root element before anything is drawn. */
  init(): void {
    const stored = readKey('local', FONT_KEY);
    this.current = isFontKey(stored) ? stored : 'handwritten';
    this.applyEverywhere = readKey('local', EVERYWHERE_KEY) === 'true';
    this.applyFont();
    this.applyFlag();
  }

  set(font: FontKey): void {
    if (!isFontKey(font) || font === this.current) return;
    this.current = font;
    writeKey('local', FONT_KEY, font);
    this.applyFont();
  }

  setApplyEverywhere(flag: boolean): void {
    if (flag === this.applyEverywhere) return;
    this.applyEverywhere = flag;
    writeKey('local', EVERYWHERE_KEY, flag ? 'true' : 'false');
    this.applyFlag();
  }

  private applyFont(): void {
    root()?.style.setProperty('--app-font', FONT_STACKS[this.current]);
  }

  private applyFlag(): void {
    root()?.classList.toggle('font-everywhere', this.applyEverywhere);
  }
}

export const fontStore = new FontStore();
