#!/usr/bin/env bash
# Compares our pictures with the real Direct3D 8's (Wine's, under Xvfb) frame by frame.
#
#   scripts/d3d8-compare.sh TRACE|DEMO [-o DIR] [--every N] [--size WxH] [--draws FRAME]
#
# DEMO (a packed player, data folder or source folder) is traced first with `stagewright
# trace` at 640 x 480 unless --size says otherwise. The trace is replayed through our device
# (`stagewright replay`) and through Direct3D 8 (scripts/d3d8-replay.sh), and the two sets of
# frames are compared: per frame the largest channel difference and the share of pixels off
# by more than 8 (DIR/frames.txt); for the worst frames DIR/worst/diffNNNNNN.png shows ours |
# Direct3D's | the difference. The last line is the summary:
#   compare: N of M frames within tolerance (worst frame K: P % of pixels off by more than T)
# --draws FRAME replays that one frame draw by draw on both sides and names the first draw
# whose picture is over the tolerance, with the states Direct3D 8's device held for it.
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
cmake --build "$build" --target stagewright d3d8-replay >/dev/null

mkdir -p "$out"
trace=$input
if [ "$(head -c 8 "$input" 2>/dev/null)" != "CVLTRACE" ]; then
  trace=$out/demo.trace
  echo "tracing $input at $size into $trace"
  "$build/stagewright" trace "$input" -o "$trace" --size "$size"
fi

if [ -n "$draws" ]; then
  # Each side writes the render target after every draw of the frame, numbered by draw.
  rm -rf "$out/draws-ours" "$out/draws-d3d8"
  "$build/stagewright" replay "$trace" -o "$out/draws-ours" --draws "$draws" >/dev/null
  "$root/scripts/d3d8-replay.sh" "$trace" -o "$out/draws-d3d8" --draws "$draws" --quiet
  status=0
  "$build/stagewright" compare "$out/draws-ours" "$out/draws-d3d8" --diff "$out/draws-diff" --worst 1000 \
    > "$out/draws.txt" || status=$?
  first=$(grep -m1 'OVER$' "$out/draws.txt" | sed -n 's/^frame0*\([0-9][0-9]*\)\.png:.*/\1/p' || true)
  if [ -z "$first" ]; then
    echo "frame $draws: every draw within tolerance ($(grep -c '^frame' "$out/draws.txt") draws)"
    exit "$status"
  fi
  echo "frame $draws: the first draw over the tolerance is draw $first:"
  grep -m1 'OVER$' "$out/draws.txt"
  # Its states, as Direct3D 8's device held them.
  awk -v d="draw $first:" 'index($0, "draw ") == 1 { on = index($0, d) == 1 } on' "$out/draws-d3d8/draws.txt"
  echo "pictures: $out/draws-ours, $out/draws-d3d8, ours | Direct3D's | difference in $out/draws-diff"
  exit 1
fi

rm -rf "$out/ours" "$out/d3d8" "$out/worst"
echo "replaying through our device"
"$build/stagewright" replay "$trace" -o "$out/ours" --every "$every" >/dev/null
echo "replaying through Direct3D 8 (Wine)"
"$root/scripts/d3d8-replay.sh" "$trace" -o "$out/d3d8" --every "$every" --quiet
status=0
"$build/stagewright" compare "$out/ours" "$out/d3d8" --diff "$out/worst" --worst 10 > "$out/frames.txt" || status=$?
echo "per frame: $out/frames.txt; the worst frames (ours | Direct3D's | difference): $out/worst"
tail -n 1 "$out/frames.txt"
exit "$status"
