#!/usr/bin/env bash
# Compares our pictures with the real Direct3D 8's (Wine's, under Xvfb) frame by frame.
#
#   scripts/d3d8-compare.sh TRACE|DEMO [-o DIR] [--every N] [--size WxH] [--draws FRAME]
#
# DEMO (a packed player, data folder or source folder) is traced first with `stagewright
# trace` at 640 x 480 unless --size says otherwise. The trace is replayed through our device
# (`stagewright replay`) and through Direct3D 8 (scripts/d3d8-replay.sh), and the two sets of
# frames are compared: per frame the largest channel difference and the share of pixels off
# by more than 8; for the worst frames DIR/worst-frameNNNNNN.png shows ours | Direct3D's |
# the difference. The last line is the summary:
#   compare: N of M frames within tolerance (worst frame K: P % of pixels off by more than T)
# --draws FRAME replays that one frame draw by draw on both sides and names the first draw
# whose picture differs, with the states in force.
# Output goes to DIR (default build/d3d8-compare). Installs what is missing and builds first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVALITH_BUILD:-$root/build}

input="" out="$build/d3d8-compare" every=1 size=640x480 draws=""
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --draws) draws=$2; shift 2 ;;
    -*) echo "usage: $0 TRACE|DEMO [-o DIR] [--every N] [--size WxH] [--draws FRAME]" >&2; exit 2 ;;
    *) input=$1; shift ;;
  esac
done
[ -n "$input" ] || { echo "usage: $0 TRACE|DEMO [-o DIR] [--every N] [--size WxH] [--draws FRAME]" >&2; exit 2; }
[ -e "$input" ] || { echo "d3d8-compare.sh: $input does not exist" >&2; exit 2; }

"$root/scripts/install-deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# A configured build that predates mingw-w64's installation finds it now.
[ -f "$build/d3d8-replay.exe" ] || cmake "$build" >/dev/null
cmake --build "$build" --target stagewright compare-frames d3d8-replay >/dev/null

mkdir -p "$out"
trace=$input
if [ "$(head -c 8 "$input" 2>/dev/null)" != "CVLTRACE" ]; then
  trace=$out/demo.trace
  echo "tracing $input at $size into $trace"
  "$build/stagewright" trace "$input" -o "$trace" --size "$size"
fi

if [ -n "$draws" ]; then
  rm -rf "$out/draws-ours" "$out/draws-d3d8"
  "$build/stagewright" replay "$trace" -o "$out/draws-ours" --draws "$draws" >/dev/null
  "$root/scripts/d3d8-replay.sh" "$trace" -o "$out/draws-d3d8" --draws "$draws" --quiet
  exec "$build/compare-frames" --draws "$out/draws-ours" "$out/draws-d3d8"
fi

rm -rf "$out/ours" "$out/d3d8"
echo "replaying through our device"
"$build/stagewright" replay "$trace" -o "$out/ours" --every "$every" >/dev/null
echo "replaying through Direct3D 8 (Wine)"
"$root/scripts/d3d8-replay.sh" "$trace" -o "$out/d3d8" --every "$every" --quiet
rm -f "$out"/worst-*.png
"$build/compare-frames" "$out/ours" "$out/d3d8" -o "$out" > "$out/frames.txt" || status=$?
tail -n 1 "$out/frames.txt"
exit "${status:-0}"
