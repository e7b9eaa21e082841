import { hashString } from './hashString';

// hashString can return 2^31, which a signed shift would turn negative; shift by floor division.
const shr = (h: number, n: number) => Math.floor(h / 2 ** n);

export interface StripDecor {
  rotation: number;
  offsetX: number;
  scale: number;
}

export interface PaperDecor {
  rotation: number;
  offsetX: number;
  offsetY: number;
  scale: number;
}

/** The look of a note's strip in the bin button, fixed by its id. */
export function stripDecor(id: string): StripDecor {
  const h = hashString(id);
  return {
    rotation: (h % 41) - 20,
    offsetX: (shr(h, 5) % 21) - 10,
    scale: 0.8 + (shr(h, 9) % 30) / 100,
  };
}

/** The look of a note's crumpled paper in the bin dialog, fixed by its id. */
export function paperDecor(id: string): PaperDecor {
  const h = hashString(id);
  return {
    rotation: ((h % 41) - 20) * 0.9,
    offsetX: (shr(h, 5) % 30) - 15,
    offsetY: (shr(h, 9) % 18) - 9,
    scale: 0.75 + (shr(h, 13) % 22) / 100,
  };
}
