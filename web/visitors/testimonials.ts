// The wall's notes, in the order shown.
// Sample records only: replace every quote, handle and link with real, permitted posts before publishing.
export interface Testimonial {
  quote: string;
  author: string;
  source: string;
  url: string;
  color: string;
  rotation: number;
  curl: 'left' | 'right';
}

const COMMUNITY = 'community forum';
const STORE = 'extension store';

export const TESTIMONIALS: readonly Testimonial[] = [
  { quote: 'finally a board that feels like the wall above my desk.', author: 'corkfan (sample)', source: COMMUNITY, url: 'https://example.com/posts/1', color: '#fdf07c', rotation: -2.4, curl: 'right' },
  { quote: 'every new tab reminds me what I said I would do today. annoyingly effective.', author: 'tab_hoarder (sample)', source: STORE, url: 'https://example.com/reviews/2', color: '#f9b1c5', rotation: -1.6, curl: 'right' },
  { quote: 'no labels, no sprints, no settings page I have to study. just notes.', author: 'quietdev (sample)', source: COMMUNITY, url: 'https://example.com/posts/3', color: '#9bd0e8', rotation: 1.6, curl: 'left' },
  { quote: 'dragging a note into done is weirdly satisfying.', author: 'listmaker (sample)', source: COMMUNITY, url: 'https://example.com/posts/4', color: '#bbe09f', rotation: -1.8, curl: 'right' },
  { quote: 'I sketch the plan on a note and the plan stays on the board. love it.', author: 'pencil_first (sample)', source: COMMUNITY, url: 'https://example.com/posts/5', color: '#fbcf6a', rotation: 2.2, curl: 'left' },
  { quote: 'replaced three todo apps with this. my desk thanks me.', author: 'minimal_m (sample)', source: STORE, url: 'https://example.com/reviews/6', color: '#f9b1c5', rotation: 2, curl: 'left' },
  { quote: 'the handwriting fonts make my chores look cute. I actually do them now.', author: 'chore_wars (sample)', source: COMMUNITY, url: 'https://example.com/posts/7', color: '#fbcf6a', rotation: -1.2, curl: 'right' },
  { quote: 'shared a board with my flatmates. the groceries note gets ticked off for once.', author: 'flat_3b (sample)', source: COMMUNITY, url: 'https://example.com/posts/8', color: '#fdf07c', rotation: 2.6, curl: 'left' },
  { quote: 'works without an account, which is how I like to try things.', author: 'try_before (sample)', source: COMMUNITY, url: 'https://example.com/posts/9', color: '#9bd0e8', rotation: -2, curl: 'right' },
  { quote: 'the focus timer on the notes keeps me honest.', author: 'pomo_pal (sample)', source: COMMUNITY, url: 'https://example.com/posts/10', color: '#f9b1c5', rotation: 1.4, curl: 'left' },
  { quote: 'small, fast, does one thing. more of this please.', author: 'small_tools (sample)', source: COMMUNITY, url: 'https://example.com/posts/11', color: '#bbe09f', rotation: -2.6, curl: 'right' },
  { quote: 'the bin with crumpled notes made me laugh. five stars.', author: 'crumpler (sample)', source: STORE, url: 'https://example.com/reviews/12', color: '#f9b1c5', rotation: 1.8, curl: 'left' },
];
