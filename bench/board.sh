#!/usr/bin/env bash
# Board page figures in headless Chromium, each beside a baseline from the same run: a guest's first
# painted board (new and returning) beside a script-less copy of its own drawn markup, and frame times
# while a note is dragged across 300 notes (bench/board.mjs); then, signed in against the service
# binary, the switch to a board of 2,000 notes beside its look alone, and a drag across it
# (bench/board-switch.mjs). Needs the built page and service (scripts/setup.sh). Runs unattended;
# MQ_BENCH_RUNS sets the rounds of each (15 and 5).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f dist/index.html ] || { echo "bench/board.sh: build the page first (npm run build)" >&2; exit 1; }
[ -x build/service/marblequill-service ] || { echo "bench/board.sh: build the service first (cmake --build build)" >&2; exit 1; }
echo "uptime: $(uptime)"
node bench/board.mjs
echo "uptime: $(uptime)"
node bench/board-switch.mjs
echo "uptime: $(uptime)"
