#!/usr/bin/env bash
# Whole-process comparison: rasconv against peer decoders on the same large Sun Raster files,
# timed with hyperfine, each tool's time given as a ratio to `rasconv --null`, with its peak
# memory (maximum resident set, from /usr/bin/time); then file to PNG end to end, every tool at
# its defaults, with time, output size and peak memory, and rasconv's ratios to the peers.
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

# ---- File to PNG, end to end: every tool at its own default settings ---------------------------
# Time (hyperfine), output size and peak memory per tool, then per file how rasconv compares
# with the fastest and the smallest peer.
png_tools=(
  "rasconv|$bin/rasconv -q FILE OUT"
  "netpbm pnmtopng|sh -c 'rasttopnm FILE | pnmtopng >OUT'"
  "ImageMagick|convert FILE OUT"
  "GraphicsMagick|gm convert FILE OUT"
  "FFmpeg|ffmpeg -loglevel error -y -i FILE OUT"
)
echo
echo "File to PNG at default settings (rasconv: $(nproc) compression threads)"
echo
echo "| file | tool | time (s) | size (bytes) | peak memory (MiB) |"
echo "|---|---|---:|---:|---:|"
summary=()
for image in "${images[@]}"; do
  read -r name w h d enc <<<"$image"
  f="$files/$name-${w}x${h}.ras"
  own_time="" own_size="" fast_time="" fast_tool="" small_size="" small_tool=""
  for tool in "${png_tools[@]}"; do
    label=${tool%%|*}
    out="$files/png-out.png"
    cmd=${tool#*|}
    cmd=${cmd//FILE/$f}
    cmd=${cmd//OUT/$out}
    rm -f "$out"
    memfile=$(mktemp)
    if ! /usr/bin/time -f '%M' -o "$memfile" sh -c "$cmd" >/dev/null 2>&1 || [ ! -s "$out" ]; then
      echo "| $name ${w}x${h}x${d} | $label | refused | | |"
      rm -f "$memfile"
      continue
    fi
    size=$(stat -c %s "$out")
    mib=$(awk -v k="$(tail -n 1 "$memfile")" 'BEGIN { printf "%.0f", k / 1024 }')
    rm -f "$memfile"
    json=$(mktemp)
    hyperfine --style none --warmup 1 --runs 3 --export-json "$json" "$cmd" >/dev/null 2>&1
    t=$(sed -n 's/.*"mean": *\([0-9.e+-]*\).*/\1/p' "$json" | head -n 1)
    rm -f "$json"
    printf '| %s %sx%sx%s | %s | %.3f | %s | %s |\n' "$name" "$w" "$h" "$d" "$label" "$t" "$size" "$mib"
    if [ "$label" = rasconv ]; then
      own_time=$t own_size=$size
    else
      if [ -z "$fast_time" ] || awk -v a="$t" -v b="$fast_time" 'BEGIN { exit !(a < b) }'; then
        fast_time=$t fast_tool=$label
      fi
      if [ -z "$small_size" ] || [ "$size" -lt "$small_size" ]; then
        small_size=$size small_tool=$label
      fi
    fi
  done
  rm -f "$files/png-out.png"
  [ -n "$own_time" ] && [ -n "$fast_time" ] && summary+=("$(awk -v n="$name" -v t="$own_time" \
    -v ft="$fast_time" -v fn="$fast_tool" -v s="$own_size" -v ss="$small_size" -v sn="$small_tool" \
    'BEGIN { printf "%s: rasconv %.1fx faster than the fastest peer (%s); its PNG %.4f of the smallest peer'"'"'s (%s)%s",
             n, ft / t, fn, s / ss, sn, (ft / t >= 3 && s <= ss) ? "" : "  <- target missed" }')")
done
echo
printf '%s\n' "${summary[@]}"
