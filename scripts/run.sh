#!/usr/bin/env bash
# Sets up, then runs the board service and the desktop shell on their built-in defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The shell starts only once the service listens: when the service can't start (its port taken, its database
# in use), the script ends with the service's own line last and status 1, before a page could talk to whatever
# holds the port.
listening=$(mktemp)
build/service/marblequill-service >"$listening" &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -f "$listening"' EXIT
until grep -q '^listening on ' "$listening"; do
  kill -0 "$service" 2>/dev/null || exit 1
  sleep 0.1
done
cat "$listening"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; start it from a desktop session (or under xvfb-run with a tray host)" >&2
  exit 1
fi
build/src/marblequill
