#!/usr/bin/env bash
# Fuzzing campaigns with libFuzzer: scripts/fuzz.sh [TARGET|all] [SECONDS]
# Builds the fuzz programs with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/, then runs TARGET (default: every target, one after the other) for SECONDS
# each (default 60), at the lowest priority. Each target starts from its committed seeds
# and regression inputs; new inputs go to build-fuzz/corpus/TARGET, and any finding (crash,
# input slower than 5 s under the sanitizers, leak, out-of-memory) is kept as a file in
# build-fuzz/findings/TARGET/.
# The last lines of each run's log (build-fuzz/logs/TARGET.log) give the coverage reached.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}
build=build-fuzz
fuzz=tests/fuzz

command -v clang++ >/dev/null || { echo "fuzz.sh needs clang (scripts/install-deps.sh installs it)" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCORVALITH_FUZZ=ON -DCORVALITH_TESTS=OFF -DCORVALITH_BENCHMARKS=OFF >/dev/null

all_targets=$(sed -n 's/^ *corvalith_fuzz_target(\([a-z_0-9]*\).*/\1/p' "$fuzz/CMakeLists.txt")
if [ "$target" = all ]; then
  targets=$all_targets
elif grep -qx "$target" <<<"$all_targets"; then
  targets=$target
else
  echo "unknown target '$target'; targets: $(echo $all_targets)" >&2
  exit 2
fi

nice -n 19 cmake --build "$build" --target $(printf 'fuzz_%s ' $targets)

# Headless, silent and with private settings, as the tests run.
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
export XDG_CONFIG_HOME="$PWD/$build/fuzz-home"
export LSAN_OPTIONS="suppressions=$PWD/$fuzz/lsan.supp:print_suppressions=0"
export CORVALITH_LOG=/dev/null  # the player's log lines would fill the run logs
mkdir -p "$XDG_CONFIG_HOME" "$build/logs"

status=0
for t in $targets; do
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  options=(-max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1
           -artifact_prefix="$findings/")
  [ -f "$fuzz/dict/$t.dict" ] && options+=(-dict="$fuzz/dict/$t.dict")
  # Frames drawn through SDL and Mesa leave allocations whose stacks LeakSanitizer cannot
  # unwind (so no suppression names them); the player's own frame loop is checked for leaks
  # by scripts/soak.sh's LeakSanitizer run instead.
  asan=
  [ "$t" = effect_params ] && options+=(-detect_leaks=0) && asan=detect_leaks=0
  seeds=("$fuzz/corpus/$t")
  [ -d "$fuzz/regressions/$t" ] && seeds+=("$fuzz/regressions/$t")
  echo "== $t for ${seconds}s"
  if ! ASAN_OPTIONS="$asan" /usr/bin/time -f "cpu seconds: %U user %S system" nice -n 19 "$build/tests/fuzz/fuzz_$t" "${options[@]}" "$work" "${seeds[@]}" \
      >"$build/logs/$t.log" 2>&1; then
    status=1
    echo "   finding(s) in $findings:" && ls "$findings"
  fi
  grep -a -E '^#[0-9]+ +(DONE|INITED)|cpu seconds' "$build/logs/$t.log" | tail -2
done
exit $status
