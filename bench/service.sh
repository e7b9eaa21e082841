#!/usr/bin/env bash
# Board service load figures: requests per second and p99 latency for list boards and update note,
# with 1,000 notes on 20 boards, beside from-memory baselines, as two kinds of client see them (a lean one and
# one that reads as a plain C client does), beside 200 trickling clients and beside refused clients that keep
# dripping bytes into every connection the service allows. The machine's load is printed first: compare figures
# within one run.
# Runs a fresh service on a free loopback port; bounded request counts. MQ_SERVICE_BIN runs another build.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${MQ_SERVICE_BIN:-build/service/marblequill-service}
load=build/service/marblequill-service-load
growing=build/service/marblequill-service-growing-client
[ -x "$bin" ] && [ -x "$load" ] && [ -x "$growing" ] || { echo "bench/service.sh: build first (cmake --build build)" >&2; exit 1; }

# The dripping clients fill the service's 4,096 connections: room for them on both sides.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

dir=$(mktemp -d)
"$bin" --port 0 --db "$dir/board.db" --mail-dir "$dir/mail" >"$dir/out" 2>"$dir/err" &
service=$!
trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; rm -rf "$dir"' EXIT

for _ in $(seq 100); do
  grep -q 'listening on' "$dir/out" 2>/dev/null && break
  sleep 0.05
done
port=$(sed -n 's/^listening on http:\/\/[^:]*:\([0-9]*\)$/\1/p' "$dir/out")
[ -n "$port" ] || { echo "bench/service.sh: service did not start: $(cat "$dir/err")" >&2; exit 1; }

echo "uptime: $(uptime)"
"$load" "$port" "$dir/mail" "$growing" "${MQ_BENCH_CLIENTS:-4}"
