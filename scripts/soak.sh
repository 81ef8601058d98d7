#!/usr/bin/env bash
# Soak runs of the bundled demo: scripts/soak.sh [RUNS]
# Plays build/corvalith-demo headless in dump mode RUNS times (default 10), each run a fresh
# process at 640 x 480, at the lowest priority:
#   run 1      no device loss: the reference probe frames;
#   run 2      a forced device loss every SOAK_LOSE_EVERY drawn frames (default 28: about
#              100 losses over the 100 s show), its probe frames compared with run 1's;
#   runs 3..   no device loss, for the memory figures (run 3's probes also compared with run 1's);
#   last run   (when RUNS >= 3 and SOAK_ASAN is not 0) the player built with AddressSanitizer
#              and LeakSanitizer (build-asan/), with the same forced losses: its leak report
#              and its probe frames, compared with run 1's.
# A loss takes two passes that draw nothing (lost, then restored), so with dumps written every
# SOAK_LOSE_EVERY + 2 frames each probe frame of a loss run is the first picture drawn after a
# reset. The clock steps on every pass, lost or not, so a frame number stands for the same demo
# time in every run. Probes are compared as the demo test does: a pixel differs beyond 24 in a
# channel, a frame fails when more than 0.5 % of its pixels do. The player's random generator
# is seeded from the clock, so the Noise effect's grain (within the tolerance) and the lake's
# sparks (beyond it) differ between any two runs; run 3, loss-free, is compared with run 1 too,
# as the baseline of what differs without any loss.
# Per run: frames drawn, resets (log lines), resident memory shortly after start and at the
# last sample, and maximum resident memory (/usr/bin/time). Everything lands in build-soak/
# (or SOAK_OUT); the summary is build-soak/summary.txt. SOAK_UNTIL=N ends every run after N
# frames (a shorter soak; then say so). SOAK_NO_BUILD=1 uses the players as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
lose_every=${SOAK_LOSE_EVERY:-28}
probe_every=$((lose_every + 2))
out=$PWD/${SOAK_OUT:-build-soak}
rm -rf "$out"
mkdir -p "$out/config/Tamberlyn"

if [ "${SOAK_NO_BUILD:-0}" != 1 ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  nice -n 19 cmake --build build --target corvalith-demo
  if [ "${SOAK_ASAN:-1}" != 0 ] && [ "$runs" -ge 3 ]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALITH_SANITIZE=ON \
      -DCORVALITH_BENCHMARKS=OFF >/dev/null
    nice -n 19 cmake --build build-asan --target corvalith-demo
  fi
fi

# Remembered settings: 640 x 480 (the size of the demo test's references), windowed, no
# antialiasing.
printf '%s\n' '[Software\Tamberlyn\Stagewright]' 'Last Adapter=dword:00000000' \
  'Last Mode=hex:80,02,00,00,e0,01,00,00,3c,00,00,00,16,00,00,00' \
  'Last Multisampling=hex:00,00,00,00' 'Last Windowed=dword:00000001' \
  >"$out/config/Tamberlyn/Stagewright.ini"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
export XDG_CONFIG_HOME="$out/config"
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1"
export CORVALITH_DUMP_EVERY=$probe_every
[ -n "${SOAK_UNTIL:-}" ] && export CORVALITH_DUMP_UNTIL=$SOAK_UNTIL

# play NAME PLAYER LOSE_EVERY: one run in $out/NAME, with a resident-memory sample a second.
play() {
  local name=$1 player=$2 lose=$3 dir=$out/$1
  mkdir -p "$dir"
  (
    cd "$dir"
    if [ "$lose" -gt 0 ]; then export CORVALITH_LOSE_DEVICE_EVERY=$lose; fi
    CORVALITH_LOG="$dir/log.txt" exec nice -n 19 /usr/bin/time -f %M -o "$dir/maxrss" "$player" --dump-to-bmp \
      2>"$dir/stderr.txt"
  ) &
  local pid=$! child=""
  while kill -0 "$pid" 2>/dev/null; do
    [ -z "$child" ] && child=$(pgrep -P "$pid" | head -1 || true)  # the player, under time
    [ -n "$child" ] && awk '/^VmRSS/ {print $2}' "/proc/$child/status" 2>/dev/null >>"$dir/rss" || true
    sleep 1
  done
  wait "$pid" || echo "$name: exit status $?" >>"$dir/failed"
}

compare() {  # compare REFERENCE_DIR RUN_DIR: one line per probe frame present in both
  python3 - "$1" "$2" <<'EOF'
import os, sys
ref, run = sys.argv[1:3]
tolerance, share = 24, 0.005
frames = sorted(f for f in os.listdir(run) if f.startswith("frame") and os.path.exists(os.path.join(ref, f)))
equal = within = failed = 0
for name in frames:
    a = open(os.path.join(ref, name), "rb").read()
    b = open(os.path.join(run, name), "rb").read()
    if a == b:
        equal += 1
        continue
    if len(a) != len(b):
        failed += 1
        print(f"  {name}: sizes differ")
        continue
    pixels = (len(a) - 54) // 3
    far = sum(1 for i in range(54, len(a), 3) if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > tolerance)
    differing = sum(1 for i in range(54, len(a), 3) if a[i:i + 3] != b[i:i + 3])
    if far > pixels * share:
        failed += 1
    else:
        within += 1
    print(f"  {name}: {differing} pixels differ, {far} by more than {tolerance}")
print(f"  probes: {len(frames)} compared, {equal} identical, {within} within tolerance, {failed} failed")
EOF
}

summary=$out/summary.txt
: >"$summary"
for i in $(seq 1 "$runs"); do
  player=$PWD/build/corvalith-demo lose=0 kind=plain
  [ "$i" = 2 ] && lose=$lose_every kind="losses every $lose_every frames"
  if [ "$i" = "$runs" ] && [ "$runs" -ge 3 ] && [ "${SOAK_ASAN:-1}" != 0 ]; then
    player=$PWD/build-asan/corvalith-demo lose=$lose_every kind="ASan+LSan, losses every $lose_every frames"
  fi
  name=$(printf 'run%02d' "$i")
  if [ ! -x "$player" ]; then
    echo "$name: $player is not built; skipped" | tee -a "$summary"
    continue
  fi
  start=$(date +%s)
  play "$name" "$player" "$lose"
  dir=$out/$name
  resets=$(grep -c 'Restoring lost device' "$dir/log.txt" || true)
  forced=$(grep -c 'Forcing device loss' "$dir/log.txt" || true)
  stop=$(grep -o 'Execution stops at [0-9:]*' "$dir/log.txt" || echo 'no end line')
  rss_start=$(sed -n 3p "$dir/rss" 2>/dev/null)
  rss_end=$(tail -1 "$dir/rss" 2>/dev/null)
  {
    echo "$name ($kind): $(($(date +%s) - start)) s, $stop, forced losses $forced, resets $resets," \
      "RSS at 3 s ${rss_start:-?} KiB, last ${rss_end:-?} KiB, max $(cat "$dir/maxrss" 2>/dev/null | tail -1) KiB"
    [ -f "$dir/failed" ] && cat "$dir/failed"
    if grep -q 'LeakSanitizer\|AddressSanitizer' "$dir/stderr.txt"; then
      echo "  sanitizer report in $dir/stderr.txt:"
      grep 'SUMMARY\|ERROR' "$dir/stderr.txt" | sed 's/^/  /'
    elif [ "$kind" != plain ] && [ "$player" != "$PWD/build/corvalith-demo" ]; then
      echo "  LeakSanitizer: no report"
    fi
    if [ "$lose" -gt 0 ] || [ "$i" = 3 ]; then compare "$out/run01" "$dir"; fi
  } | tee -a "$summary"
  # Only the compared runs' probes are kept.
  if [ "$i" -gt 3 ] && [ "$i" != "$runs" ]; then rm -f "$dir"/frame*.bmp; fi
done
