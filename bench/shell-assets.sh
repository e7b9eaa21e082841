#!/usr/bin/env bash
# The shell's embedded content: stored size against content size, time per answered request
# (lookup plus decompression) for every file, and time per lookup miss.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target mq_asset_bench >/dev/null
build/src/mq_asset_bench
