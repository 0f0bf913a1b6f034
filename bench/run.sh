#!/usr/bin/env bash
# Every benchmark: the in-process reader benchmark, then the whole-process comparison with the
# peer decoders. Arguments go to compare_tools.sh (--quick: small files). The in-process figures
# are medians over repetitions (the machine may be busy); all of them are also kept as JSON in
# build/bench/reader_bench.json.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build/bench/bin/reader_bench --benchmark_min_time=0.5 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out=build/bench/reader_bench.json \
  --benchmark_out_format=json
bash bench/compare_tools.sh "$@"
