#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ (or $VYX_FUZZ_BUILD) and fuzzes every
# target, or the ones named, for SECONDS each over its seed corpus tests/fuzz/corpus/<name>/:
#
#     bash scripts/fuzz.sh [-j JOBS] SECONDS [NAME...]
#
# JOBS targets run at once (1 by default), each on one core, each inside scripts/sandbox.sh.
# Inputs a run finds are kept in <build>/fuzz-runs/<name>/corpus, never in the seed corpus.
# A crash, leak, time-out or broken oracle rule fails the script and leaves the input in
# <build>/fuzz-runs/<name>/crashes/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: $0 [-j JOBS] SECONDS [NAME...]" >&2
  exit 2
}
jobs=1
while getopts "j:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || usage
seconds=$1
shift
[[ $seconds =~ ^[0-9]+$ && $jobs =~ ^[1-9][0-9]*$ ]] || usage

seeds=$top/tests/fuzz/corpus
if [ $# -gt 0 ]; then
  names=("$@")
else
  mapfile -t names < <(ls -1 "$seeds")
fi
for name in "${names[@]}"; do
  if [ ! -d "$seeds/$name" ]; then
    echo "no fuzz target $name (the targets: $(ls "$seeds" | tr '\n' ' '))" >&2
    exit 2
  fi
done

build=${VYX_FUZZ_BUILD:-$top/build-fuzz}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVYX_FUZZ=ON -DVYX_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target vyx_fuzzers -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target for the given time; its verdict and figures go to <out>/result.
fuzz_one() {
  local name=$1
  local out=$build/fuzz-runs/$name
  rm -rf "$out/crashes"
  mkdir -p "$out/corpus" "$out/crashes"
  local rc=0
  "$top/scripts/sandbox.sh" "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$out/crashes/" "$out/corpus" "$seeds/$name" \
    >"$out/log" 2>&1 || rc=$?
  local execs
  execs=$(awk '/stat::number_of_executed_units:/ {n = $2} END {print n + 0}' "$out/log")
  echo "$rc $execs" >"$out/result"
}

for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  echo "fuzzing $name for ${seconds}s"
  fuzz_one "$name" &
done
wait

failed=0
for name in "${names[@]}"; do
  out=$build/fuzz-runs/$name
  read -r rc execs <"$out/result"
  if [ "$rc" = 0 ]; then
    echo "$name: clean, $execs executions in ${seconds}s"
  else
    failed=1
    echo "$name: FAILED (status $rc) after $execs executions; log: $out/log" >&2
    tail -n 40 "$out/log" >&2
    for f in "$out"/crashes/*; do
      [ -e "$f" ] || continue
      echo "  input: $f (once fixed, keep it as tests/fuzz/corpus/$name/<what it shows>)" >&2
    done
  fi
done
exit $failed
