#!/usr/bin/env bash
# Sets up, builds and runs every test: native (ctest), page stores (vitest), browser and shell tests.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

failed=()
step() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

step "page type check" npm run --silent check
step "page unit tests" npx vitest run
step "native tests" ctest --test-dir build --output-on-failure -j"$(nproc)"
if [ -f tests/shell/run.sh ]; then
  step "shell under Xvfb" bash tests/shell/run.sh
fi
# Last, so that a failure's summary ends the output.
step "browser tests" npx vitest run --config vitest.e2e.config.ts

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
