#!/usr/bin/env bash
# Replays a device trace through the real Direct3D 8: Wine's d3d8.dll, on a virtual X display
# of its own, in a Wine prefix kept under the build folder between runs.
#
#   scripts/d3d8-replay.sh TRACE -o DIR [--every N] [--draws FRAME] [--quiet] [--fixed-function-depth]
#   scripts/d3d8-replay.sh --batch LIST
#   scripts/d3d8-replay.sh --d3dx-load IMAGE -o DIR [d3dx-load options] | --jobs LIST
#
# --batch replays many traces on one display and Wine server: each line of LIST is a trace
# and a folder for its pictures; the folder gets replay.log and status (the exit status).
#
# --d3dx-load runs build/d3dx-load.exe instead (tools/d3d8-replay/d3dx_load.cpp: an image
# file loaded by the real D3DX, every level written), its arguments passed as they are.
#
# One replay at a time per prefix (CORVALITH_WINEPREFIX names another one): the end of a run
# stops the prefix's Wine server.
# Needs build/d3d8-replay.exe (built with the rest when mingw-w64 is installed) and wine64,
# Xvfb (scripts/install-deps.sh installs them). CORVALITH_BUILD names another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVALITH_BUILD:-$root/build}
replayer=$build/d3d8-replay.exe
d3dx_load=""
if [ "${1:-}" = --d3dx-load ]; then
  shift
  replayer=$build/d3dx-load.exe
  d3dx_load=1
fi
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "d3d8-replay.sh: $wine is missing (scripts/install-deps.sh installs wine64)" >&2; exit 2; }
[ -f "$replayer" ] || { echo "d3d8-replay.sh: $replayer is missing (cmake --build $build --target d3d8-replay)" >&2; exit 2; }

export WINEPREFIX=${CORVALITH_WINEPREFIX:-$build/wine-prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

# The display: Xvfb picks a free number and tells it through a pipe.
tmp=$(mktemp -d)
cleanup() {
  # The prefix's own server (and its desktop process) first, while the display still exists.
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "d3d8-replay.sh: Xvfb did not start" >&2; exit 2; }
export DISPLAY=:$(cat "$tmp/display")

# One-time prefix set-up (a few seconds); kept for the next run.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  "$(dirname "$wine")/wineserver" -w || true
fi

if [ "${1:-}" = --batch ]; then
  # A persistent server: the replays one after another do not start it again.
  "$(dirname "$wine")/wineserver" -p
  while read -r trace dir; do
    mkdir -p "$dir"
    status=0
    # Its input is not the list's. A run ended by a signal (Wine at times kills a process on
    # its way out) gave no answer: it runs once more.
    for _ in 1 2; do
      status=0
      timeout 120 "$wine" "$replayer" "$(realpath "$trace")" -o "$(realpath "$dir")" --quiet </dev/null \
        >"$dir/replay.log" 2>&1 || status=$?
      [ "$status" -lt 128 ] && break
    done
    echo "$status" >"$dir/status"
  done <"$2"
  exit 0
fi

# Wine takes Unix paths as they are (drive Z: is /); the trace and the folder by absolute path.
args=()
while [ $# -gt 0 ] && [ -n "$d3dx_load" ]; do args+=("$1"); shift; done
while [ $# -gt 0 ]; do
  case "$1" in
    -o) mkdir -p "$2"; args+=(-o "$(cd "$2" && pwd)"); shift 2 ;;
    --every|--draws) args+=("$1" "$2"); shift 2 ;;
    --quiet|--fixed-function-depth) args+=("$1"); shift ;;
    *) args+=("$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"); shift ;;
  esac
done
status=0
"$wine" "$replayer" "${args[@]}" || status=$?
exit $status
