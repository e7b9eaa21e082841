/** What a field says under it once it holds all it can take, `what` being e.g. "a title". */
export function boundHint(what: string): string {
  return `that's the most ${what} can hold`;
}
