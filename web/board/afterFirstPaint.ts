// Start-up work the first screen does not need waits until that screen is on screen.

/**
 * Runs `job` once the frame that draws what is in the document now has been presented: the start
 * of the frame after it. A page whose frames are held back (a hidden tab) runs it after a short wait.
 */
export function afterFirstPaint(job: () => void, fallbackMs = 300): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    job();
  };
  const fallback = setTimeout(run, fallbackMs);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(run, 0)));
}
