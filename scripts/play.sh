#!/usr/bin/env bash
# Installs what is missing, builds the player and plays the bundled sample demo.
#
# With a display it plays in a window (after the settings dialog), with its soundtrack.
# Without one it renders the show headless on Mesa's software rasterizer into a video with
# its soundtrack, build/corvalith-demo.mp4 (640 x 480 at 30 frames a second unless told
# otherwise), and prints that file's path on stdout; the player's log of the run goes to
# build/corvalith-demo.log.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target corvalith-demo stagewright >&2

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # The soundtrack, build/corvalith-demo.wav, is named relative to the working folder.
  cd build
  exec ./corvalith-demo "$@"
fi

# Headless: stagewright plays the show through the player's own code in fixed steps and
# encodes it with its soundtrack into one video file. Options given to this script go to
# stagewright render (for example --size 1280x720 --fps 60 --to 0:20:000).
video="$PWD/build/corvalith-demo.mp4"
cd build
export SDL_VIDEODRIVER=offscreen
export LIBGL_ALWAYS_SOFTWARE=1
# The soundtrack, corvalith-demo.wav, is named relative to the working folder.
# Ctrl+C (status 130) still leaves a playable video of what was rendered.
status=0
./stagewright render corvalith-demo -o "$video" --size 640x480 --fps 30 --log corvalith-demo.log "$@" >&2 ||
  status=$?
if [ "$status" -eq 0 ] || [ "$status" -eq 130 ]; then echo "$video"; fi
exit "$status"
