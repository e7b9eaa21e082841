#!/usr/bin/env bash
# Sets up, then runs the board service and the desktop shell on their built-in defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build/service/marblequill-service &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; start it from a desktop session (or under xvfb-run with a tray host)" >&2
  exit 1
fi
build/src/marblequill
