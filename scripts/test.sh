#!/usr/bin/env bash
# Installs what is needed, builds, runs every test, then rebuilds the unit tests
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs them again. With VYX_REAL_LIBS
# set to the prefix where the real PcapPlusPlus and libfort are installed (their CMake packages
# under PREFIX/lib/cmake), it also builds on them and runs every unit and end-to-end test of that
# build; VYX_REAL_LIBS_BUILDER names a script (taking PREFIX and a job count) that installs them
# there first.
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

if [ -n "${VYX_REAL_LIBS:-}" ]; then
  if [ -n "${VYX_REAL_LIBS_BUILDER:-}" ]; then
    bash "$VYX_REAL_LIBS_BUILDER" "$VYX_REAL_LIBS" "$jobs"
  fi
  "$top/scripts/build.sh" "$top/build-real" -DVYX_SYSTEM_PCAPPLUSPLUS=ON -DVYX_SYSTEM_LIBFORT=ON \
    -DCMAKE_PREFIX_PATH="$VYX_REAL_LIBS"
  (cd "$top/build-real" && ctest --output-on-failure -j "$jobs" -LE bench)
else
  echo "Skipped the build on the real PcapPlusPlus and libfort: VYX_REAL_LIBS names no prefix where they are installed."
fi
