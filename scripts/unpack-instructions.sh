#!/usr/bin/env bash
# Instructions one unpack takes, ours beside libarchive's, for each row of the unpacking
# benchmark: callgrind counts them inside UnpackOurs and UnpackWithLibarchive only, so the
# figures do not move with the machine's load the way times do. Needs valgrind and a built
# build/tests/src/datastore/bench_datastore; the fixture rows need ../shared.
#   scripts/unpack-instructions.sh [ROW...]   (default: every row)
set -euo pipefail
cd "$(dirname "$0")/.."

bench=${BENCH:-build/tests/src/datastore/bench_datastore}
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 1; }
[ -x "$bench" ] || { echo "no $bench: build the benchmarks first" >&2; exit 1; }
export CORVALITH_SHARED_DIR=${CORVALITH_SHARED_DIR:-$PWD/../shared}

rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=(stored_64MiB ppmd_lzss_conversion multi_lzss_blocks filter)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions of one call of function $2 in benchmark $1 (one iteration).
count() {
  valgrind --tool=callgrind --toggle-collect="*$2*" --callgrind-out-file="$work/out" \
    "$bench" --benchmark_filter="^$1/" --benchmark_min_time=0 >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; exit 1; }
  awk '/^(summary|totals):/ { print $2; exit }' "$work/out"
}

printf '%-24s %15s %15s %8s\n' row ours libarchive ratio
for row in "${rows[@]}"; do
  ours=$(count "ThroughStream/$row" UnpackOurs)
  theirs=$(count "LibarchiveDirect/$row" UnpackWithLibarchive)
  label=$(grep -o "libarchive's bytes are wrong.*" "$work/log" || true)
  printf '%-24s %15s %15s %8.3f %s\n' "$row" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')" "$label"
done
