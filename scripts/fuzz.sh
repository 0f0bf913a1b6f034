#!/usr/bin/env bash
# The fuzz stage: builds the libFuzzer targets (preset fuzz) and runs each on every core, one
# independent fuzzer process per core sharing one folder of new inputs (libFuzzer's -jobs and
# -workers), then merges what they found into the minimal corpus kept in the build tree.
#
#   raster_fuzz  the module, fed by fuzz/corpus and fuzz/regressions; kept in build/fuzz/corpus.
#                It runs in rounds until FUZZ_EXECUTIONS (default 10,000,000) executions are
#                reached or FUZZ_SECONDS (default 150) seconds are spent: the first round lasts
#                FUZZ_FIRST_ROUND (default 20) seconds, the next one as long as the rate seen so
#                far needs to reach the goal. The time therefore shrinks as cores are added.
#   rasconv_fuzz rasconv's conversion and writers behind the module, fed by fuzz/rasconv_corpus;
#                kept in build/fuzz/rasconv_corpus. It runs FUZZ_RASCONV_SECONDS (default 40)
#                seconds, after the module's target.
#   pixbuf_fuzz  the gdk-pixbuf loader's entry points, random files in random pieces through
#                load_increment, fed by fuzz/pixbuf_corpus; kept in build/fuzz/pixbuf_corpus. It
#                runs FUZZ_PIXBUF_SECONDS (default 40) seconds; it is built when gdk-pixbuf
#                is there.
#   qt_fuzz      the Qt plug-in's handler, random files from a buffer and from a pipe in
#                random pieces, fed by fuzz/pixbuf_corpus (the same layout) and fuzz/qt_corpus;
#                kept in build/fuzz/qt_corpus. It runs FUZZ_QT_SECONDS (default 40) seconds,
#                last; it is built when Qt 6 is there.
#
# FUZZ_WORKERS (default: nproc) sets the number of fuzzer processes. The stage prints, per
# target, the executions summed over every process, the rate, and the edges, features and
# inputs of the merged corpus. It fails when a target reports an input (kept in
# build/fuzz/crashes); it warns, without failing, when the time runs out before the goal.
#
# The seed corpora in the repository change by hand only: after a run,
#   build/fuzz/bin/raster_fuzz -merge=1 fuzz/corpus build/fuzz/corpus
# adds to fuzz/corpus just the inputs that reach something its seeds do not (likewise
# rasconv_fuzz with fuzz/rasconv_corpus and build/fuzz/rasconv_corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

workers=${FUZZ_WORKERS:-$(nproc)}
# A smaller quarantine for freed blocks than ASan's 256 MB: it still outlasts everything one
# input allocates, and keeps each process near 120 MB instead of 450 MB.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32}
crashes=$root/build/fuzz/crashes

# Executions summed over the worker logs of the last round.
round_execs=0

# fuzz_round TARGET SECONDS MAX_LEN KEPT SEED_DIR...: one round of TARGET on every worker.
# New inputs go to the target's found folder, which every worker reloads.
fuzz_round() {
  local target=$1 seconds=$2 max_len=$3 kept=$4
  shift 4
  local work=$root/build/fuzz/work/$target
  rm -rf "$work/logs"
  mkdir -p "$work/logs" "$work/found" "$kept" "$crashes"
  local status=0
  (cd "$work/logs" && "$root/build/fuzz/bin/$target" -jobs="$workers" -workers="$workers" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$work/found" "$kept" "$@" >driver.log 2>&1) || status=$?
  round_execs=$(cat "$work"/logs/fuzz-*.log |
    awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }')
  if [ "$status" -ne 0 ]; then
    # The first worker's report in full; the others only by name.
    local failed
    mapfile -t failed < <(grep -lE 'ERROR: |invariant violated|Test unit written' \
      "$work"/logs/fuzz-*.log)
    if [ ${#failed[@]} -gt 0 ]; then
      echo "--- ${failed[0]}"
      grep -vE '^(#[0-9]+|INFO:|MS:|stat::)' "${failed[0]}" | tail -n 40
      [ ${#failed[@]} -gt 1 ] && echo "--- also failed: ${failed[*]:1}"
    else
      tail -n 40 "$work/logs/driver.log"
    fi
    echo "fuzz: $target failed; its input is in build/fuzz/crashes (add it to fuzz/regressions)"
    return 1
  fi
}

# fuzz_merge TARGET KEPT SEED_DIR...: the kept corpus becomes the minimal set of inputs that
# reaches every feature of the kept corpus, the seeds and the new inputs; prints its size.
fuzz_merge() {
  local target=$1 kept=$2
  shift 2
  local work=$root/build/fuzz/work/$target
  rm -rf "$work/next"
  mkdir -p "$work/next" "$kept"
  "$root/build/fuzz/bin/$target" -merge=1 "$work/next" "$kept" "$work/found" "$@" \
    >"$work/merge.log" 2>&1 || {
    tail -n 40 "$work/merge.log"
    echo "fuzz: merging $target's corpus failed"
    return 1
  }
  rm -rf "$kept" "$work/found"
  mv "$work/next" "$kept"
  local edges features inputs bytes
  read -r features edges < <(sed -nE \
    's/^MERGE-OUTER: [0-9]+ new files with ([0-9]+) new features added; ([0-9]+) new coverage edges.*/\1 \2/p' \
    "$work/merge.log" | tail -n 1)
  inputs=$(find "$kept" -type f | wc -l)
  bytes=$(du -sb "$kept" | cut -f1)
  echo "fuzz: $target reached ${edges:-?} edges, ${features:-?} features;" \
    "corpus $inputs inputs, $bytes bytes in ${kept#"$root"/}"
}

# fuzz_report TARGET EXECUTIONS SECONDS
fuzz_report() {
  awk -v t="$1" -v n="$2" -v s="$3" -v w="$workers" 'BEGIN {
    printf "fuzz: %s made %d executions in %d s on %d workers (%d/s, %d/s per worker)\n",
      t, n, s, w, n / s, n / s / w }'
}

# The module: rounds until the goal or the time cap.
fuzz_module() {
  local goal=${FUZZ_EXECUTIONS:-10000000} cap=${FUZZ_SECONDS:-150}
  local round=${FUZZ_FIRST_ROUND:-20} kept=$root/build/fuzz/corpus
  local seeds=("$root/fuzz/corpus" "$root/fuzz/regressions")
  local total=0 spent=0
  [ "$round" -gt "$cap" ] && round=$cap
  while [ "$total" -lt "$goal" ] && [ "$round" -gt 0 ]; do
    fuzz_round raster_fuzz "$round" 4096 "$kept" "${seeds[@]}"
    total=$((total + round_execs))
    spent=$((spent + round))
    [ "$total" -gt 0 ] || break
    # The time the rate so far needs for what is left, with a tenth more for the start of a
    # round, within what the cap leaves.
    round=$(awk -v g="$goal" -v t="$total" -v s="$spent" -v c="$cap" 'BEGIN {
      r = int((g - t) * s / t * 1.1) + 2; if (r > c - s) r = c - s; print (r > 0 ? r : 0) }')
  done
  fuzz_report raster_fuzz "$total" "$spent"
  fuzz_merge raster_fuzz "$kept" "${seeds[@]}"
  if [ "$total" -lt "$goal" ]; then
    echo "fuzz: warning: raster_fuzz stopped at the ${cap} s cap before $goal executions"
  fi
}

# rasconv: a fixed time on every worker.
fuzz_rasconv() {
  local seconds=${FUZZ_RASCONV_SECONDS:-40} kept=$root/build/fuzz/rasconv_corpus
  fuzz_round rasconv_fuzz "$seconds" 4096 "$kept" "$root/fuzz/rasconv_corpus"
  fuzz_report rasconv_fuzz "$round_execs" "$seconds"
  fuzz_merge rasconv_fuzz "$kept" "$root/fuzz/rasconv_corpus"
}

# The loader: a fixed time on every worker.
fuzz_pixbuf() {
  local seconds=${FUZZ_PIXBUF_SECONDS:-40} kept=$root/build/fuzz/pixbuf_corpus
  fuzz_round pixbuf_fuzz "$seconds" 8192 "$kept" "$root/fuzz/pixbuf_corpus"
  fuzz_report pixbuf_fuzz "$round_execs" "$seconds"
  fuzz_merge pixbuf_fuzz "$kept" "$root/fuzz/pixbuf_corpus"
}

# The Qt plug-in's handler: a fixed time on every worker.
fuzz_qt() {
  local seconds=${FUZZ_QT_SECONDS:-40} kept=$root/build/fuzz/qt_corpus
  fuzz_round qt_fuzz "$seconds" 8192 "$kept" "$root/fuzz/qt_corpus" "$root/fuzz/pixbuf_corpus"
  fuzz_report qt_fuzz "$round_execs" "$seconds"
  fuzz_merge qt_fuzz "$kept" "$root/fuzz/qt_corpus"
}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target raster_fuzz rasconv_fuzz
pixbuf=0
if cmake --build --preset fuzz -j "$(nproc)" --target help | grep -q '^pixbuf_fuzz:'; then
  cmake --build --preset fuzz -j "$(nproc)" --target pixbuf_fuzz
  pixbuf=1
fi
qt=0
if cmake --build --preset fuzz -j "$(nproc)" --target help | grep -q '^qt_fuzz:'; then
  cmake --build --preset fuzz -j "$(nproc)" --target qt_fuzz
  qt=1
fi
fuzz_module
if [ "${FUZZ_RASCONV_SECONDS:-40}" -gt 0 ]; then fuzz_rasconv; fi
if [ "$pixbuf" -eq 1 ] && [ "${FUZZ_PIXBUF_SECONDS:-40}" -gt 0 ]; then fuzz_pixbuf; fi
if [ "$qt" -eq 1 ] && [ "${FUZZ_QT_SECONDS:-40}" -gt 0 ]; then fuzz_qt; fi
