#!/usr/bin/env bash
# Sketch pad figures in headless Chromium (stroke latency, frame and commit times at pixel ratios 1 and 2)
# and sketchToSvg's time and document size in Node. Needs the built page (npm run build).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f dist/index.html ] || { echo "bench/sketch.sh: build the page first (npm run build)" >&2; exit 1; }
node bench/sketch.mjs
