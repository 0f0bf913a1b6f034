#!/usr/bin/env bash
# Every benchmark: the in-process reader benchmark, then the whole-process comparison with the
# peer decoders, then gdk-pixbuf loading the same files (pixbuf_load.sh). Arguments go to
# compare_tools.sh and pixbuf_load.sh (--quick: small files). The in-process figures
# are medians over repetitions (the machine may be busy); all of them are also kept as JSON in
# build/bench/reader_bench.json. The in-process benchmark runs pinned to one core (BENCH_CPU,
# default 3), and beside the module it times the rle-limit instrument's constrained SSE2 decoder
# (RLE_LIMIT_DIR, default ../shared/rle-limit beside the tree; of_limit = the module's speed over
# the instrument's), when its sources are there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
limit=${RLE_LIMIT_DIR:-$(cd .. && pwd)/shared/rle-limit}
[ -f "$limit/rle_fast_sse2.cpp" ] || limit=""
cmake --preset bench -DRAZAZ_RLE_LIMIT_DIR="$limit" >/dev/null
cmake --build --preset bench >/dev/null
taskset -c "${BENCH_CPU:-3}" build/bench/bin/reader_bench --benchmark_min_time=0.5 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out=build/bench/reader_bench.json \
  --benchmark_out_format=json
bash bench/compare_tools.sh "$@"
bash bench/pixbuf_load.sh "$@"
