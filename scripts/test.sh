#!/usr/bin/env bash
# Installs what is needed, builds, runs every test, then rebuilds the unit tests
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs them again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc)

"$top/scripts/build.sh" "$top/build"
(cd "$top/build" && ctest --output-on-failure -j "$jobs" -LE bench)
# A benchmark's times depend on the machine's neighbours as much as on the code: a run that misses
# a time target is made again in a fresh process, and only three misses in a row fail.
(cd "$top/build" && ctest --output-on-failure -L bench --repeat until-pass:3)

"$top/scripts/build.sh" "$top/build-asan" -DVYX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs" -L unit)
