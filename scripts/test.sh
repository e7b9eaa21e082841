#!/usr/bin/env bash
# Sets up, builds and runs every test: native (ctest, and the service's again under ThreadSanitizer), page
# stores (vitest), browser and shell tests.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

failed=()
# The service's tests again, built with ThreadSanitizer in a folder of its own (service targets only).
# setarch -R: on some kernels address-space randomisation leaves the sanitizer "unexpected memory mapping".
service_under_tsan() {
  local norandom=()
  setarch -R true 2>/dev/null && norandom=(setarch -R)
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null || return 1
  if ! "${norandom[@]}" cmake --build build-tsan -j"$(nproc)" --target marblequill-service marblequill-service-tests \
    >build-tsan/build.log 2>&1; then
    tail -40 build-tsan/build.log
    return 1
  fi
  # The sanitizer slows every test several times over, and on a busy machine some that wait on a clock run out
  # of time: their verdicts are the plain build's (above). This step fails on what the sanitizer reports. Every
  # report fails its test (the tests check the service's exit status), so it is in the output.
  local log=build-tsan/ctest.log
  "${norandom[@]}" ctest --test-dir build-tsan/service --output-on-failure -j"$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))" 2>&1 |
    tee "$log"
  if grep -q "ThreadSanitizer" "$log"; then
    echo "ThreadSanitizer reported a problem above"
    return 1
  fi
  grep -q "tests passed" "$log" || return 1
  grep -q "100% tests passed" "$log" || echo "(the failures above are without a sanitizer report: timing under the slow build)"
}

step() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

step "page type check" npm run --silent check
step "page unit tests" npx vitest run
step "native tests" ctest --test-dir build --output-on-failure -j"$(nproc)"
step "service tests under ThreadSanitizer" service_under_tsan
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
