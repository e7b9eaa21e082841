#!/usr/bin/env bash
# Board page figures in headless Chromium: time from navigation to the first painted board, and
# frame times while a note is dragged across a board of 300 notes. Needs the built page (npm run build).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f dist/index.html ] || { echo "bench/board.sh: build the page first (npm run build)" >&2; exit 1; }
node bench/board.mjs
