// A card's entry: it drops onto the cork from a little above, turning into place.
import { cubicOut } from 'svelte/easing';

export function popIn(_node: Element) {
  return {
    duration: 280,
    easing: cubicOut,
    css: (e: number) => `transform: scale(${0.82 + 0.18 * e}) rotate(${(1 - e) * 6}deg); opacity: ${e};`,
  };
}
