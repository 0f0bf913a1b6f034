#!/usr/bin/env bash
# The whole test suite, stage by stage:
#   native   build and run every test on this machine
#   aarch64  cross-build for 64-bit ARM Linux and run every test under qemu-user
#   asan     every test with AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz     the libFuzzer target for FUZZ_SECONDS (default 180) from the seed corpus
# With no argument all four run; name stages to run only those. Missing tools are installed
# first (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(native aarch64 asan fuzz)
jobs=$(nproc)

bash scripts/setup.sh

run_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

fuzz() {
  local seconds=${FUZZ_SECONDS:-180} corpus=build/fuzz/corpus
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs" --target raster_fuzz
  mkdir -p "$corpus" build/fuzz/crashes
  cp fuzz/corpus/* "$corpus/"
  build/fuzz/bin/raster_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix=build/fuzz/crashes/ -print_final_stats=1 "$corpus" 2>build/fuzz/fuzz.log || {
    tail -n 40 build/fuzz/fuzz.log
    echo "fuzz: the target failed; its input is in build/fuzz/crashes (add it to fuzz/regressions)"
    return 1
  }
  grep -E 'DONE|stat::number_of_executed_units' build/fuzz/fuzz.log
}

timings=()
for stage in "${stages[@]}"; do
  start=$(date +%s)
  echo "=== $stage"
  case $stage in
    native) run_preset default ;;
    aarch64) run_preset aarch64 ;;
    asan) run_preset asan ;;
    fuzz) fuzz ;;
    *) echo "unknown stage $stage (native, aarch64, asan, fuzz)"; exit 2 ;;
  esac
  timings+=("$stage $(( $(date +%s) - start ))s")
done

echo "=== stage times"
printf '  %s\n' "${timings[@]}"
