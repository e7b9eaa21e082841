#!/usr/bin/env bash
# Board service memory with the largest account its bounds allow (200 boards of 2,000 notes holding the
# account's whole text bound): the service's peak resident memory while 8 clients list that account's boards at
# once, and another account's /auth/me p99 meanwhile, each beside the idle service's figure from the same run.
# The machine's load is printed first. A fresh service on a free loopback port; MQ_SERVICE_BIN runs another build
# (its own schema is what gets seeded).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${MQ_SERVICE_BIN:-build/service/marblequill-service}
tool=build/service/marblequill-service-big-lists
[ -x "$bin" ] && [ -x "$tool" ] || { echo "bench/service-memory.sh: build first (cmake --build build)" >&2; exit 1; }

dir=$(mktemp -d)
service=
trap '[ -n "$service" ] && kill "$service" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
start() {
  "$bin" --port 0 --db "$dir/board.db" --mail-dir "$dir/mail" >"$dir/out" 2>"$dir/err" &
  service=$!
  until grep -q 'listening on' "$dir/out" 2>/dev/null; do
    kill -0 "$service" 2>/dev/null || { echo "bench/service-memory.sh: service did not start: $(cat "$dir/err")" >&2; exit 1; }
    sleep 0.05
  done
}
stop() { kill "$service"; wait "$service" || true; service=; }

start  # makes the database with the schema of the build measured
stop
"$tool" seed "$dir/board.db"
start
port=$(sed -n 's/^listening on http:\/\/[^:]*:\([0-9]*\)$/\1/p' "$dir/out")
echo "uptime: $(uptime)"
"$tool" measure "$port" "$service"
