#!/usr/bin/env bash
# The whole test suite, stage by stage (the stages are the table below, in the order they run).
# With no argument all of them run; name stages to run only those. Missing tools are installed
# first (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

run_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

run_presets() {
  local preset
  for preset in "$@"; do run_preset "$preset"; done
}

# The native stage: the format check first (it takes a second), then the two builds.
native() {
  bash scripts/format_check.sh
  run_presets default portable
}

# ThreadSanitizer needs the fixed memory layout it was built for; on kernels that randomise
# mappings more than it expects it only runs with address randomisation off.
tsan() {
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs"
  local norandom=()
  setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
  "${norandom[@]}" ctest --preset tsan
}

# stage | command | what it runs
table=(
  "native|native|check the format of every tracked C and C++ file (scripts/format_check.sh), build and run every test on this machine, then the module's reading tests and the fuzz replay again with the run decoder on its portable byte masks, and the PNG strip tests with zlib alone (preset portable)"
  "reproducible|bash scripts/reproducible.sh|the module built twice in two folders: the same bytes"
  "aarch64|run_presets aarch64 aarch64-portable|cross-build for 64-bit ARM Linux and run the tests under qemu-user (the run decoder on NEON; all but the installed-tree, viewer and README ones, see README), then as native does on the portable masks (aarch64-portable)"
  "asan|run_preset asan|the tests with AddressSanitizer and UndefinedBehaviorSanitizer (all but the install, package, viewer and README ones, see README)"
  "tsan|tsan|the threaded tests with ThreadSanitizer: many instances on several threads, and rasconv's PNG strips compressed on threads"
  "fuzz|bash scripts/fuzz.sh|the libFuzzer targets on every core, at least 10 million executions of the module's"
)
declare -A command_of
all=()
for row in "${table[@]}"; do
  IFS='|' read -r name command _ <<<"$row"
  command_of[$name]=$command
  all+=("$name")
done

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=("${all[@]}")
for stage in "${stages[@]}"; do
  if [ -z "${command_of[$stage]:-}" ]; then
    echo "unknown stage $stage; the stages:"
    printf '  %s\n' "${table[@]}" | sed 's/|[^|]*|/  /'
    exit 2
  fi
done
jobs=$(nproc)

bash scripts/setup.sh

timings=()
for stage in "${stages[@]}"; do
  start=$(date +%s)
  echo "=== $stage"
  ${command_of[$stage]}
  timings+=("$stage $(( $(date +%s) - start ))s")
done

echo "=== stage times"
printf '  %s\n' "${timings[@]}"
