#!/usr/bin/env bash
# scripts/run.sh with the board service's port taken by another program: the script ends with the service's
# line and status 1, and the shell never starts. Runs the script in a scratch copy of the tree whose set-up does
# nothing and whose shell only leaves a mark. Usage: run-script.sh SERVICE_BINARY
set -uo pipefail
service_bin=$(realpath "$1")
root=$(realpath "$(dirname "$0")/../..")
tree=$(mktemp -d)
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; wait 2>/dev/null; rm -rf "$tree"' EXIT

mkdir -p "$tree/scripts" "$tree/build/service" "$tree/build/src" "$tree/holder"
cp "$root/scripts/run.sh" "$tree/scripts/run.sh"
echo 'true' >"$tree/scripts/setup.sh"
ln -s "$service_bin" "$tree/build/service/marblequill-service"
printf '#!/bin/sh\ntouch "%s/shell-started"\n' "$tree" >"$tree/build/src/marblequill"
chmod +x "$tree/build/src/marblequill"

# Another program on the service's default port; if one already holds it, that does as well.
"$service_bin" --port 8000 --db "$tree/holder/board.db" --mail-dir "$tree/holder/mail" >"$tree/holder/out" 2>&1 &
holder=$!
until grep -q 'listening on\|cannot listen' "$tree/holder/out"; do
  kill -0 "$holder" 2>/dev/null || break
  sleep 0.05
done

XDG_DATA_HOME="$tree/data" DISPLAY=:0 timeout 60 bash "$tree/scripts/run.sh" >"$tree/out" 2>"$tree/err"
status=$?
fail() { echo "run-script: $1"; echo "--- stdout"; cat "$tree/out"; echo "--- stderr"; cat "$tree/err"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
tail -n 1 "$tree/err" | grep -q '^marblequill-service: cannot listen on 127.0.0.1:8000: ' || fail "the service's line is not the last"
[ ! -e "$tree/shell-started" ] || fail "the shell started"
echo "run-script: ok"
