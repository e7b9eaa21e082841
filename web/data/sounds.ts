// Synthesised sounds: a finished note and the end of a focus phase.

let context: AudioContext | null = null;

export function getAudioContext(): AudioContext | null {
  try {
    if (!context) {
      if (typeof window === 'undefined') return null;
      const w = window as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
      const Ctor = w.AudioContext ?? w.webkitAudioContext;
      if (!Ctor) return null;
      context = new Ctor();
    }
    if (context.state === 'suspended') context.resume().catch(() => undefined);
    return context;
  } catch {
    return null;
  }
}

function tone(ctx: AudioContext, out: AudioNode, freq: number, start: number, length: number, peak: number, attack: number, stopAfter: number): void {
  const osc = ctx.createOscillator();
  osc.type = 'sine';
  osc.frequency.value = freq;
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(peak, start + attack);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + length);
  osc.connect(gain);
  gain.connect(out);
  osc.start(start);
  osc.stop(start + stopAfter);
}

const DONE_TONES: ReadonlyArray<[freq: number, start: number, length: number, peak: number]> = [
  [261.63, 0, 0.55, 1],
  [1046.5, 0, 0.12, 0.15],
  [392, 0.085, 0.5, 0.9],
  [1568, 0.085, 0.1, 0.12],
];

export function playDoneSound(): void {
  try {
    const ctx = getAudioContext();
    if (!ctx) return;
    const t0 = ctx.currentTime;
    const master = ctx.createGain();
    master.gain.value = 0.22;
    master.connect(ctx.destination);

    // paper rustle: 40 ms of decaying noise through a band-pass
    const frames = Math.floor(ctx.sampleRate * 0.04);
    const buffer = ctx.createBuffer(1, frames, ctx.sampleRate);
    const data = buffer.getChannelData(0);
    for (let i = 0; i < frames; i++) data[i] = (Math.random() * 2 - 1) * (1 - i / frames) ** 3;
    const noise = ctx.createBufferSource();
    noise.buffer = buffer;
    const filter = ctx.createBiquadFilter();
    filter.type = 'bandpass';
    filter.frequency.value = 900;
    filter.Q.value = 1.4;
    const noiseGain = ctx.createGain();
    noiseGain.gain.value = 0.5;
    noise.connect(filter);
    filter.connect(noiseGain);
    noiseGain.connect(master);
    noise.start(t0);

    for (const [freq, start, length, peak] of DONE_TONES) {
      tone(ctx, master, freq, t0 + start, length, peak, 0.005, length + 0.02);
    }
  } catch {
    // no sound is better than a broken page
  }
}

export function playFocusChime(up = true): void {
  try {
    const ctx = getAudioContext();
    if (!ctx) return;
    const t0 = ctx.currentTime;
    const master = ctx.createGain();
    master.gain.value = 0.18;
    master.connect(ctx.destination);
    const freqs = up ? [523.25, 659.25, 783.99] : [783.99, 659.25, 523.25];
    freqs.forEach((freq, i) => tone(ctx, master, freq, t0 + i * 0.13, 0.9, 1, 0.01, 0.95));
  } catch {
    // no sound is better than a broken page
  }
}

/** For tests: forget the page's audio context. */
export function resetAudioForTests(): void {
  context = null;
}
