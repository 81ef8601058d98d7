#!/usr/bin/env bash
# Installs what is missing, builds the player and plays the bundled sample demo.
#
# With a display it plays in a window (after the settings dialog), with its soundtrack.
# Without one it runs headless on Mesa's software rasterizer at 640 x 480, silently and at
# a fixed 30 frames a second, and writes every CORVALITH_DUMP_EVERY-th frame (default 15,
# two a second) as a BMP file into build/frames, whose path it prints on stdout.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target corvalith-demo >&2

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # The soundtrack, build/corvalith-demo.wav, is named relative to the working folder.
  cd build
  exec ./corvalith-demo "$@"
fi

# Headless: the remembered display settings come from a folder of our own holding a
# 640 x 480 choice, so the user's own settings are neither used nor changed.
config="$PWD/build/play-config"
mkdir -p "$config/Tamberlyn"
cat >"$config/Tamberlyn/Stagewright.ini" <<'EOF'
[Software\Tamberlyn\Stagewright]
Last Adapter=dword:00000000
Last Mode=hex:80,02,00,00,e0,01,00,00,3c,00,00,00,16,00,00,00
Last Multisampling=hex:00,00,00,00
Last Windowed=dword:00000001
EOF

frames="$PWD/build/frames"
rm -rf "$frames"
mkdir -p "$frames"
echo "$frames"
cd "$frames"
export XDG_CONFIG_HOME="$config"
export SDL_VIDEODRIVER=offscreen
export LIBGL_ALWAYS_SOFTWARE=1
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export CORVALITH_DUMP_EVERY="${CORVALITH_DUMP_EVERY:-15}"
exec ../corvalith-demo --dump-to-bmp "$@" >&2
