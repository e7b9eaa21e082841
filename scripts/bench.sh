#!/usr/bin/env bash
# Builds, then runs every benchmark in bench/ (each prints its own figures; none asserts a target).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
for b in bench/*.sh; do
  [ -e "$b" ] || continue
  echo "=== $b"
  bash "$b"
done
