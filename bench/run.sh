#!/usr/bin/env bash
# Every benchmark: the in-process reader benchmark, then the whole-process comparison with the
# peer decoders. Arguments go to compare_tools.sh (--quick: small files).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build/bench/bin/reader_bench --benchmark_min_time=0.5
bash bench/compare_tools.sh "$@"
