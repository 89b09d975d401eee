#!/usr/bin/env bash
# Measures the daemon built on the subsets of PcapPlusPlus and libfort against the daemon built on
# the real PcapPlusPlus 26.07 and libfort 0.5.0, round by round: the daemon's CPU time and added
# peak memory for a raw pull of 100,000 drops through vyxd and vyxcli in the sandbox
# (e2e_pull_bench raw), the CPU time to decode two frames (pcpp_bench) and to fill and render a
# 100,000-row table (fort_bench). Prints each round and the median with the lowest and highest
# value. Needs root (the sandbox), the packages of scripts/install-deps.sh, and the real libraries.
#
#   bash scripts/compare-real-libs.sh [--rounds N] [--prefix PREFIX] [--jobs J]
#                                     [--subset-build DIR] [--real-build DIR]
#
# --prefix: where the real libraries are installed (their CMake packages under PREFIX/lib/cmake);
#   build-reallibs/ of this checkout by default, where scripts/test.sh installs them when
#   VYX_REAL_LIBS_BUILDER names a script that builds them.
# --subset-build, --real-build: build folders to use (build-compare-subset/ and
#   build-compare-real/ of this checkout by default); a folder not yet configured is configured.
# --rounds: 5 by default. --jobs: parallel build jobs, all cores by default.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=5
prefix=
jobs=$(nproc)
subset=$top/build-compare-subset
real=$top/build-compare-real
usage() { sed -n '9,10p' "$0" | sed 's/^# *//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --rounds) rounds=$2 ;;
    --prefix) prefix=$2 ;;
    --jobs) jobs=$2 ;;
    --subset-build) subset=$2 ;;
    --real-build) real=$2 ;;
    *) usage ;;
  esac
  shift 2
done
case $rounds in '' | *[!0-9]* | 0) echo "--rounds takes a whole number above 0" >&2; exit 2 ;; esac
[ "$(id -u)" = 0 ] || { echo "the pulls run in the sandbox (scripts/sandbox.sh), which needs root" >&2; exit 1; }

# A configured folder is taken as it is; a new one is configured for the libraries it stands for.
configure() {
  local dir=$1
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
}
if [ ! -f "$real/CMakeCache.txt" ]; then
  prefix=${prefix:-$top/build-reallibs}
  if [ ! -f "$prefix/lib/cmake/libfort/libfort-config.cmake" ] ||
     [ ! -f "$prefix/lib/cmake/pcapplusplus/PcapPlusPlusConfig.cmake" ]; then
    cat >&2 <<EOF
The real PcapPlusPlus 26.07 and libfort 0.5.0 are needed, installed with their CMake packages
(PREFIX/lib/cmake/pcapplusplus, PREFIX/lib/cmake/libfort): give their prefix with --prefix PREFIX
(not found in $prefix).
EOF
    exit 1
  fi
  prefix=$(cd "$prefix" && pwd)
fi
configure "$subset"
configure "$real" -DVYX_SYSTEM_PCAPPLUSPLUS=ON -DVYX_SYSTEM_LIBFORT=ON -DCMAKE_PREFIX_PATH="$prefix"
for option in VYX_SYSTEM_PCAPPLUSPLUS VYX_SYSTEM_LIBFORT; do
  grep -q "^$option:BOOL=ON" "$real/CMakeCache.txt" || { echo "$real is not built with $option=ON" >&2; exit 1; }
  if grep -q "^$option:BOOL=ON" "$subset/CMakeCache.txt"; then
    echo "$subset is built with $option=ON, not on the subsets" >&2
    exit 1
  fi
done
for dir in "$subset" "$real"; do
  echo "building $dir"
  cmake --build "$dir" -j "$jobs" --target e2e_pull_bench pcpp_bench fort_bench >"$dir/compare-build.log" 2>&1 ||
    { tail -n 30 "$dir/compare-build.log" >&2; exit 1; }
done

# One build's figures, space-separated: vyxd CPU seconds, added peak bytes, decoding ns, rendering ms.
measure() {
  local dir=$1 pull cpu added decode render
  pull=$(bash "$top/scripts/sandbox.sh" "$dir/tests/e2e/e2e_pull_bench" raw 2>&1) || true
  cpu=$(sed -n 's/.*vyxd used \([0-9.]*\) s of CPU time.*/\1/p' <<<"$pull")
  added=$(sed -n 's/.*the pull added \([0-9]*\) = .*/\1/p' <<<"$pull")
  if [ -z "$cpu" ] || [ -z "$added" ] || grep -q FAILED <<<"$pull"; then
    printf 'the raw pull of %s failed:\n%s\n' "$dir" "$pull" >&2
    return 1
  fi
  # cpu_time, the fourth column of Google Benchmark's CSV line
  decode=$("$dir/tests/pcpp/pcpp_bench" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_DecodeFrames"/ { print $4 }')
  render=$("$dir/tests/fort/fort_bench" --benchmark_filter='BM_RenderRawSizedTable/' --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_RenderRawSizedTable\// { print $4 }')
  [ -n "$decode" ] && [ -n "$render" ] || { echo "a benchmark of $dir gave no figure" >&2; return 1; }
  echo "$cpu $added $decode $render"
}

# "median (lowest-highest)" of the numbers on standard input, printed with the format.
spread() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf f " (" f "-" f ")", m, v[1], v[NR] }'
}

echo "$rounds rounds, the two builds in turns; load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
rows=()
for ((r = 1; r <= rounds; r++)); do
  # alternate which build goes first, so that neither always meets the same neighbours
  if ((r % 2)); then
    s=$(measure "$subset")
    x=$(measure "$real")
  else
    x=$(measure "$real")
    s=$(measure "$subset")
  fi
  read -r scpu sadd sdec sren <<<"$s"
  read -r xcpu xadd xdec xren <<<"$x"
  row=$(awk -v a="$scpu $sadd $sdec $sren" -v b="$xcpu $xadd $xdec $xren" 'BEGIN {
    split(a, s, " "); split(b, x, " ")
    print s[1], x[1], x[1] / s[1], s[2] / 1048576, x[2] / 1048576, x[2] / s[2], s[3], x[3], x[3] / s[3], s[4], x[4], x[4] / s[4] }')
  rows+=("$row")
  awk -v r="$r" '{
    printf "round %d: vyxd CPU %.3f s subsets, %.3f s real = %.1f x; added peak %.1f MiB, %.1f MiB = %.1f x; ", r, $1, $2, $3, $4, $5, $6
    printf "decoding %.0f ns, %.0f ns = %.1f x; fill and render %.0f ms, %.0f ms = %.1f x\n", $7, $8, $9, $10, $11, $12 }' <<<"$row"
done

column() { printf '%s\n' "${rows[@]}" | awk -v c="$1" '{ print $c }' | spread "$2"; }
echo "median (lowest-highest) over $rounds rounds, subsets / real libraries / how many times more the real ones take:"
figure() { printf '  %-44s %s / %s / %s\n' "$1" "$(column "$2" "$5")" "$(column "$3" "$5")" "$(column "$4" %.1f)"; }
figure "raw pull of 100,000 drops, vyxd CPU s:" 1 2 3 %.3f
figure "raw pull of 100,000 drops, added peak MiB:" 4 5 6 %.1f
figure "decoding two frames, CPU ns:" 7 8 9 %.0f
figure "filling and rendering 100,000 rows, CPU ms:" 10 11 12 %.0f
