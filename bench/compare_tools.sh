#!/usr/bin/env bash
# Whole-process comparison: rasconv against peer decoders on the same large Sun Raster files,
# timed with hyperfine, each tool's time given as a ratio to `rasconv --null`, with its peak
# memory (maximum resident set, from /usr/bin/time).
#   bash bench/compare_tools.sh [--quick]     (--quick: files a sixteenth of the size)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --target rasconv make_raster razaz_izu >/dev/null

bin=build/bench/bin
files=build/bench/files
mkdir -p "$files"
scale=1
[ "${1:-}" = --quick ] && scale=4

# FreeImage's decoder, through a tiny C harness (benchmark-only, so installed here rather than
# by scripts/setup.sh).
if ! dpkg-query -W -f='${Status}' libfreeimage-dev 2>/dev/null | grep -q "install ok installed"; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libfreeimage-dev >/dev/null
  else
    echo "compare_tools: libfreeimage-dev missing (run as root to install it); FreeImage left out" >&2
  fi
fi
freeimage=""
if cc -O2 bench/freeimage_load.c -lfreeimage -o "$bin/freeimage_load" 2>/dev/null; then
  freeimage="$bin/freeimage_load"
fi

# name width height depth encoding [content: picture (noise-like, the default), posterised,
# page (a scanned page), screen (a screen dump)]
images=(
  "rgb24_plain $((8000 / scale)) $((8000 / scale)) 24 plain"
  "rgb24_rle $((8000 / scale)) $((8000 / scale)) 24 rle"
  "palette8_plain $((8000 / scale)) $((8000 / scale)) 8 plain"
  "bilevel1_plain $((16000 / scale)) $((16000 / scale)) 1 plain"
  "palette8_posterised_rle $((8000 / scale)) $((8000 / scale)) 8 rle posterised"
  "page1_rle $((16000 / scale)) $((16000 / scale)) 1 rle page"
  "screen24_rle $((7680 / scale)) $((4320 / scale)) 24 rle screen"
)

pil='import sys; from PIL import Image; Image.MAX_IMAGE_PIXELS = None; Image.open(sys.argv[1]).load()'
tools=(
  "rasconv --null|$bin/rasconv --null FILE"
  "rasconv to PNM|$bin/rasconv FILE $files/out.pnm"
  "rasconv to PNG|$bin/rasconv FILE $files/out.png"
  "ffmpeg|ffmpeg -loglevel error -y -i FILE -f null -"
  "netpbm rasttopnm|sh -c 'rasttopnm FILE >/dev/null'"
  "ImageMagick|convert FILE null:"
  "GraphicsMagick|gm convert FILE null:"
  "Pillow|/usr/bin/python3 -c '$pil' FILE"
)
[ -n "$freeimage" ] && tools+=("FreeImage|$freeimage FILE")

machine="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
echo "machine: $machine"
echo
echo "| file | tool | time (s) | ratio to rasconv --null | peak memory (MiB) |"
echo "|---|---|---:|---:|---:|"
for image in "${images[@]}"; do
  read -r name w h d enc content <<<"$image"
  f="$files/$name-${w}x${h}.ras"
  [ -s "$f" ] || $bin/make_raster "$w" "$h" "$d" "$enc" "$f" "${content:-picture}"
  base=""
  for tool in "${tools[@]}"; do
    label=${tool%%|*}
    cmd=${tool#*|}
    cmd=${cmd//FILE/$f}
    # A tool that refuses the file (size limits, policies) is listed as refusing it.
    memfile=$(mktemp)
    if ! /usr/bin/time -f '%M' -o "$memfile" sh -c "$cmd" >/dev/null 2>&1; then
      echo "| $name ${w}x${h}x${d} | $label | refused | | |"
      rm -f "$memfile"
      continue
    fi
    mem=$(tail -n 1 "$memfile")
    rm -f "$memfile"
    json=$(mktemp)
    hyperfine --style none --warmup 1 --runs 3 --export-json "$json" "$cmd" >/dev/null 2>&1
    t=$(sed -n 's/.*"mean": *\([0-9.e+-]*\).*/\1/p' "$json" | head -n 1)
    rm -f "$json"
    [ -z "$base" ] && base=$t
    ratio=$(awk -v a="$t" -v b="$base" 'BEGIN { printf "%.1f", a / b }')
    mib=$(awk -v k="$mem" 'BEGIN { printf "%.0f", k / 1024 }')
    printf '| %s %sx%sx%s | %s | %.3f | %s | %s |\n' "$name" "$w" "$h" "$d" "$label" "$t" "$ratio" "$mib"
  done
done
rm -f "$files/out.pnm" "$files/out.png"
