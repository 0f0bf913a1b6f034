#!/usr/bin/env bash
# The main job on the built-in example: build, then convert examples/sunset.ras (a 24-bit
# byte-run encoded Sun Raster image) to out/sunset.png.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target rasconv razaz_izu >/dev/null
mkdir -p out
build/default/bin/rasconv examples/sunset.ras out/sunset.png
echo "wrote out/sunset.png"
