// The product's one slogan, as the desktop shell's package description states it.
export const SLOGAN = 'your projects, kept on paper notes.';
