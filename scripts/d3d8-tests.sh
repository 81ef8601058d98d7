#!/usr/bin/env bash
# The drawing tests' pictures against the real Direct3D 8's (Wine's, under Xvfb).
#
#   scripts/d3d8-tests.sh [-o DIR] [--filter GTEST_FILTER] [--jobs N] [--no-setup]
#
# Runs the test programs that draw on the device (platform_gfx, resources, effects, render,
# scene) with CORVALITH_TEST_TRACE, so that every test records its device calls and the
# render targets it reads back into a trace of its own (DIR/traces/PROGRAM/SUITE.TEST.trace),
# then replays each trace through our device and through Direct3D 8 and compares the
# pictures at the comparison's tolerance (8 per channel, at most 0.5 % of pixels off).
# DIR/cases.txt holds one line per test; DIR/cases/SUITE.TEST/ its pictures (ours, d3d8,
# diff: ours | Direct3D's | difference). The last line is the summary:
#   sweep: N of M cases within tolerance (...)
# To find the draw where a case parts: scripts/d3d8-compare.sh TRACE --draws PICTURE.
# Output goes to DIR (default build/d3d8-tests). Installs what is missing and builds first,
# unless --no-setup (the test suite's run, which has built everything it needs). Exits 1
# when a case is over the tolerance or could not be replayed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVALITH_BUILD:-$root/build}
out=$build/d3d8-tests filter='*' jobs=3 setup=1
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-setup) setup=0; shift ;;
    *) echo "usage: $0 [-o DIR] [--filter GTEST_FILTER] [--jobs N] [--no-setup]" >&2; exit 2 ;;
  esac
done

programs=(platform_gfx resources effects render scene)
if [ "$setup" = 1 ]; then
  "$root/scripts/install-deps.sh"
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  [ -f "$build/d3d8-replay.exe" ] || cmake "$build" >/dev/null
  cmake --build "$build" --target stagewright d3d8-replay "${programs[@]/#/test_}" >/dev/null
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/traces" "$out/cases" "$out/batches"
mkdir -p "$out/traces" "$out/cases" "$out/batches"

# 1. The tests, each recording its trace. A test that fails while recording is named; its
# trace is compared all the same (what it drew is still a picture of both devices).
: >"$out/test-failures.txt"
for p in "${programs[@]}"; do
  bin=$(find "$build/tests" -name "test_$p" -type f -perm -u+x | head -n 1)
  home=$(mktemp -d)
  mkdir -p "$out/traces/$p"
  (cd "$home" && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$home/config" \
     CORVALITH_TEST_TRACE="$out/traces/$p" "$bin" --gtest_filter="$filter" >"$out/traces/$p.log" 2>&1) || true
  grep '^\[  FAILED  \].*(' "$out/traces/$p.log" | sed "s/^/$p: /" >>"$out/test-failures.txt" || true
  rm -rf "$home"
done
mapfile -t traces < <(find "$out/traces" -name '*.trace' | sort)
echo "recorded ${#traces[@]} test traces; replaying them through our device and through Direct3D 8 ($jobs at a time)"

# 2. Our replays (in parallel), then Wine's in $jobs batches, each with its own prefix.
for t in "${traces[@]}"; do
  n=$(basename "$t" .trace)
  mkdir -p "$out/cases/$n"
  printf '%s\n' "$t"
done | xargs -P 6 -I{} sh -c 'n=$(basename "$1" .trace); "$2/stagewright" replay "$1" -o "$3/cases/$n/ours" >"$3/cases/$n/ours.log" 2>&1 || echo failed >"$3/cases/$n/ours.failed"' _ {} "$build" "$out"
i=0
for t in "${traces[@]}"; do
  echo "$t $out/cases/$(basename "$t" .trace)/d3d8" >>"$out/batches/$((i % jobs))"
  i=$((i + 1))
done
for ((k = 0; k < jobs; k++)); do
  [ -f "$out/batches/$k" ] || continue
  prefix=$build/wine-prefix-sweep$k
  # One batch: the prefix the caller names, if any.
  [ "$jobs" = 1 ] && [ -n "${CORVALITH_WINEPREFIX:-}" ] && prefix=$CORVALITH_WINEPREFIX
  CORVALITH_BUILD=$build CORVALITH_WINEPREFIX=$prefix \
    "$root/scripts/d3d8-replay.sh" --batch "$out/batches/$k" &
done
wait

# 3. The comparison, one line per case.
within=0 over=0 failed=0 empty=0
: >"$out/cases.txt"
for t in "${traces[@]}"; do
  n=$(basename "$t" .trace)
  c=$out/cases/$n
  if [ -f "$c/ours.failed" ] || [ "$(cat "$c/d3d8/status" 2>/dev/null || echo 1)" != 0 ]; then
    why=$( (cat "$c/d3d8/replay.log" "$c/ours.log" 2>/dev/null | grep -m1 -E 'd3d8-replay:|stagewright:') || echo "no status")
    echo "$n: not replayed: $why" >>"$out/cases.txt"
    failed=$((failed + 1))
    continue
  fi
  if ! ls "$c/ours"/frame*.png >/dev/null 2>&1; then
    echo "$n: no pictures (reads back no A8R8G8B8 or X8R8G8B8 render target)" >>"$out/cases.txt"
    empty=$((empty + 1))
    continue
  fi
  status=0
  "$build/stagewright" compare "$c/ours" "$c/d3d8" --diff "$c/diff" --worst 3 >"$c/compare.txt" 2>&1 || status=$?
  summary=$(tail -n 1 "$c/compare.txt")
  if [ "$status" = 0 ]; then within=$((within + 1)); state=within; else over=$((over + 1)); state=OVER; fi
  echo "$n: $state: ${summary#compare: }" >>"$out/cases.txt"
done
total=$((within + over))
grep -E ': (OVER|not replayed): ' "$out/cases.txt" || true
echo "per case: $out/cases.txt; pictures: $out/cases/NAME/{ours,d3d8,diff}; tests failing while recording: $out/test-failures.txt"
echo "sweep: $within of $total cases within tolerance ($over over, $failed not replayed, $empty without pictures)"
[ "$over" = 0 ] && [ "$failed" = 0 ]
