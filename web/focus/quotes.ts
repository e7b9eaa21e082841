// The quote of the day's list. Its order is fixed: the day's hash picks an entry by position.

/** The day key of the day the note was last dismissed. */
export const QUOTE_DISMISSED_KEY = 'marblequill.quoteDismissedDate';

export interface Quote {
  text: string;
  author: string;
}

export const QUOTES: readonly Quote[] = [
  { text: 'The journey of a thousand miles begins with a single step.', author: 'Lao Tzu' },
  { text: 'Great things are done by a series of small things brought together.', author: 'Vincent van Gogh' },
  { text: 'Adopt the pace of nature: her secret is patience.', author: 'Ralph Waldo Emerson' },
  { text: 'Well done is better than well said.', author: 'Benjamin Franklin' },
  { text: 'Nothing is particularly hard if you divide it into small jobs.', author: 'Henry Ford' },
  { text: 'While we are postponing, life speeds by.', author: 'Seneca' },
  { text: 'The best way out is always through.', author: 'Robert Frost' },
  { text: 'Knowing is not enough; we must apply. Willing is not enough; we must do.', author: 'Johann Wolfgang von Goethe' },
  { text: 'Perseverance is not a long race; it is many short races one after the other.', author: 'Walter Elliot' },
  { text: 'Genius is one percent inspiration and ninety-nine percent perspiration.', author: 'Thomas Edison' },
  { text: 'No great thing is created suddenly, any more than a bunch of grapes or a fig.', author: 'Epictetus' },
  { text: 'Rivers know this: there is no hurry. We shall get there some day.', author: 'A. A. Milne' },
  { text: 'Lost time is never found again.', author: 'Benjamin Franklin' },
  { text: 'Our patience will achieve more than our force.', author: 'Edmund Burke' },
  { text: 'Waste no more time arguing what a good man should be. Be one.', author: 'Marcus Aurelius' },
  { text: 'I am always doing what I cannot do yet, in order to learn how to do it.', author: 'Vincent van Gogh' },
  { text: 'Great works are performed not by strength but by perseverance.', author: 'Samuel Johnson' },
  { text: 'To improve is to change; to be perfect is to change often.', author: 'Winston Churchill' },
  { text: 'Whatever is worth doing at all, is worth doing well.', author: 'Lord Chesterfield' },
  { text: 'Begin at once to live, and count each separate day as a separate life.', author: 'Seneca' },
  { text: 'First say to yourself what you would be; and then do what you have to do.', author: 'Epictetus' },
  { text: 'Diligence is the mother of good luck.', author: 'Benjamin Franklin' },
  { text: 'Plans are worthless, but planning is everything.', author: 'Dwight D. Eisenhower' },
  { text: 'It is not enough to be busy; so are the ants. The question is: what are we busy about?', author: 'Henry David Thoreau' },
  { text: 'Patience and diligence, like faith, remove mountains.', author: 'William Penn' },
  { text: 'Every noble work is at first impossible.', author: 'Thomas Carlyle' },
  { text: 'The impediment to action advances action. What stands in the way becomes the way.', author: 'Marcus Aurelius' },
  { text: 'Our doubts are traitors, and make us lose the good we oft might win by fearing to attempt.', author: 'William Shakespeare' },
];

/** djb2 over the key's UTF-16 code units, wrapped to a signed 32-bit integer at every step. */
export function dayHash(key: string): number {
  let h = 5381;
  for (let i = 0; i < key.length; i++) h = (Math.imul(h, 33) + key.charCodeAt(i)) | 0;
  return h;
}

/** The entry a day shows: the same for everyone on that day. */
export function quoteIndex(key: string): number {
  return Math.abs(dayHash(key)) % QUOTES.length;
}
