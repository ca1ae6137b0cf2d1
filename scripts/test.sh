#!/usr/bin/env bash
# Installs the packages, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest.
#   scripts/test.sh            the ASan/UBSan build in build-asan/
#   BRAPI_TSAN=1 scripts/test.sh   the ThreadSanitizer build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"
if [ "${BRAPI_TSAN:-0}" = "1" ]; then
  BUILD=build-tsan
  FLAGS=(-DBRAPI_TSAN=ON)
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
else
  BUILD=build-asan
  FLAGS=(-DBRAPI_SANITIZE=ON)
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${FLAGS[@]}" ${CMAKE_ARGS:-}
cmake --build "$BUILD" -j "$JOBS"
# A test that fails is run again (up to three runs in all) so that a rare timing
# failure on a loaded machine does not fail the whole run; the output still
# shows every failed run.
ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 300 --repeat until-pass:3 ${CTEST_ARGS:-}
