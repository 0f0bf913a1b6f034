#!/usr/bin/env bash
# The whole test suite, stage by stage:
#   native   build and run every test on this machine
#   aarch64  cross-build for 64-bit ARM Linux and run every test under qemu-user
#   asan     every test with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan     the threaded tests with ThreadSanitizer: many instances on several threads, and
#            rasconv's PNG strips compressed on threads
#   fuzz     the libFuzzer targets on every core, at least 10 million executions of the module's
#            (scripts/fuzz.sh)
#   reproducible  the module built twice in two folders: the same bytes (scripts/reproducible.sh)
# With no argument all of them run; name stages to run only those. Missing tools are installed
# first (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(native reproducible aarch64 asan tsan fuzz)
jobs=$(nproc)

bash scripts/setup.sh

run_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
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

timings=()
for stage in "${stages[@]}"; do
  start=$(date +%s)
  echo "=== $stage"
  case $stage in
    native) run_preset default ;;
    aarch64) run_preset aarch64 ;;
    asan) run_preset asan ;;
    tsan) tsan ;;
    fuzz) bash scripts/fuzz.sh ;;
    reproducible) bash scripts/reproducible.sh ;;
    *) echo "unknown stage $stage (native, reproducible, aarch64, asan, tsan, fuzz)"; exit 2 ;;
  esac
  timings+=("$stage $(( $(date +%s) - start ))s")
done

echo "=== stage times"
printf '  %s\n' "${timings[@]}"
