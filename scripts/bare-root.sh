#!/usr/bin/env bash
# bare-root.sh [PACKAGE...]
# Prints the path of a bare Debian 12 root: debootstrap's minbase with only what every
# desktop has for a program like ours (glibc, the GL and EGL loaders with Mesa, libX11,
# ALSA and PulseAudio's client libraries) and the PACKAGEs given. Made once from the
# machine's own Debian mirror and kept in ${XDG_CACHE_HOME:-~/.cache}/corvalith/bare-root.
# Needs root (debootstrap and chroot do). The root is shared by every run: bring files in
# by mounting a folder of your own over ROOT/demo in a private mount namespace, e.g.
#   unshare -m --fork sh -c 'mount -t proc proc ROOT/proc &&
#     mount --bind MY_FOLDER ROOT/demo && chroot ROOT sh -c "cd /demo && ./my-demo"'
set -euo pipefail

packages=(libc6 libgl1 libegl1 libgl1-mesa-dri libx11-6 libasound2 libpulse0 "$@")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/corvalith/bare-root
name=$(printf '%s\n' "${packages[@]}" | sort -u | tr '\n' ' ' | sha256sum | cut -c1-12)
root="$cache/$name"

mkdir -p "$cache" 2>/dev/null || true
if [ ! -f "$root/.complete" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bare-root.sh: making a root needs root (debootstrap)" >&2
    exit 77
  fi
  command -v debootstrap >/dev/null || { echo "bare-root.sh: debootstrap is not installed" >&2; exit 77; }
  # The Debian mirror this machine installs from.
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
           grep -oE 'https?://[^ ]*/debian/?( |$)' | awk 'NR == 1 { print $1 }' || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  # One maker at a time; whoever waited finds the root made.
  exec 9>"$cache/$name.lock"
  flock 9
fi
if [ ! -f "$root/.complete" ]; then
  rm -rf "$root.partial"
  include=$(IFS=,; echo "${packages[*]}")
  debootstrap --variant=minbase --include="$include" bookworm "$root.partial" "$mirror" >"$cache/$name.log" 2>&1 ||
    { echo "bare-root.sh: debootstrap failed, see $cache/$name.log" >&2; exit 1; }
  printf '%s\n' "${packages[@]}" > "$root.partial/.packages"
  mkdir -p "$root.partial/demo"
  touch "$root.partial/.complete"
  rm -rf "$root"
  mv "$root.partial" "$root"
fi
echo "$root"
