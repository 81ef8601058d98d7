#!/usr/bin/env bash
# Installs the Debian packages Corvalith builds and tests with; only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libsdl2-dev dpkg-dev python3-glad libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libarchive-dev libarchive-tools zlib1g-dev libdeflate-dev libpng-dev libssl-dev libstb-dev libimgui-dev
  libflac-dev libvorbis-dev libopus-dev libopusfile-dev libogg-dev libmad0-dev libopenmpt-dev libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libosd-dev
  nlohmann-json3-dev libassimp-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  unar debootstrap ffmpeg
  clang libclang-rt-dev
  wine64 g++-mingw-w64-x86-64 mingw-w64-x86-64-dev xvfb
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has empty package lists; an old list may name versions that are gone.
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
