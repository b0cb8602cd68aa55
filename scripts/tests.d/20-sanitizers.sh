#!/usr/bin/env bash
# The engine and the command layer once more under ThreadSanitizer and under ASan+UBSan.
# Tests opt in with the ctest label "sanitize".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=ON -DORV_BUILD_GUI=OFF -DORV_BUILD_WEB=OFF -DORV_BUILD_BENCH=OFF)
for kind in thread address; do
  dir=$root/build/san-$kind
  bash "$root/scripts/build.sh" "$dir" "${common[@]}" -DORV_SANITIZE=$kind
  (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
     ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
     ctest --output-on-failure -L sanitize -j "$(nproc)" --timeout 900 --no-tests=ignore)
done
