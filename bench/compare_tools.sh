#!/usr/bin/env bash
# Whole-process comparison: rasconv against peer decoders on the same large Sun Raster files,
# timed with hyperfine, each tool's time given as a ratio to `rasconv --null`, with its peak
# memory (maximum resident set, from /usr/bin/time); then file to PNG end to end, every tool at
# its defaults, with time, output size and peak memory, and rasconv's ratios to the peers, with
# optipng -o2 as the size reference.
#   bash bench/compare_tools.sh [--quick] [--png | --decoders]
#     --quick: files a sixteenth of the size; --png: the PNG table only; --decoders: the
#     decoders' table only
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --target rasconv make_raster razaz_izu >/dev/null

bin=build/bench/bin
files=build/bench/files
mkdir -p "$files"
scale=1 decoders=1 png=1
for arg in "$@"; do
  case $arg in
    --quick) scale=4 ;;
    --png) decoders=0 ;;
    --decoders) png=0 ;;
    *) echo "usage: bash bench/compare_tools.sh [--quick] [--png | --decoders]" >&2; exit 2 ;;
  esac
done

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

source bench/bench_files.sh
# and two pictures whose best PNG filter differs: a smooth picture quantised to 256 colours, its
# map sorted by luminance or shuffled
images+=(
  "ordered8_plain $((8000 / scale)) $((8000 / scale)) 8 plain ordered-map"
  "randommap8_plain $((8000 / scale)) $((8000 / scale)) 8 plain random-map"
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
for image in "${images[@]}"; do
  # shellcheck disable=SC2086 # the entry's words are bench_file's arguments
  bench_file $image >/dev/null
done
[ "$decoders" = 1 ] && {
echo
echo "| file | tool | time (s) | ratio to rasconv --null | peak memory (MiB) |"
echo "|---|---|---:|---:|---:|"
for image in "${images[@]}"; do
  read -r name w h d _ <<<"$image"
  # shellcheck disable=SC2086 # the entry's words are bench_file's arguments
  f=$(bench_file $image)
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
}
[ "$png" = 1 ] || exit 0

# ---- File to PNG, end to end: every tool at its own default settings ---------------------------
# Time (hyperfine), output size and peak memory per tool, then per file how rasconv (by default
# and with --best) compares with the fastest and the smallest peer and with optipng -o2. optipng
# is the size reference, not a speed peer: it reads a PNG (rasconv's, stored, with the file's own
# colour map), so its time, from one run, leaves out reading the Sun Raster file.
png_tools=(
  "rasconv|$bin/rasconv -q FILE OUT"
  "rasconv --best|$bin/rasconv -q --best FILE OUT"
  "optipng -o2|optipng -o2 -quiet -force -out OUT STORED"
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
  read -r name w h d _ <<<"$image"
  # shellcheck disable=SC2086 # the entry's words are bench_file's arguments
  f=$(bench_file $image)
  stored="$files/png-stored.png"
  $bin/rasconv -q --level 0 --png-filter none "$f" "$stored"
  fast_time="" fast_tool="" small_size="" small_tool=""
  declare -A time_of=() size_of=()
  for tool in "${png_tools[@]}"; do
    label=${tool%%|*}
    out="$files/png-out.png"
    cmd=${tool#*|}
    cmd=${cmd//FILE/$f}
    cmd=${cmd//OUT/$out}
    cmd=${cmd//STORED/$stored}
    rm -f "$out"
    memfile=$(mktemp)
    if ! /usr/bin/time -f '%e %M' -o "$memfile" sh -c "$cmd" >/dev/null 2>&1 || [ ! -s "$out" ]; then
      echo "| $name ${w}x${h}x${d} | $label | refused | | |"
      rm -f "$memfile"
      continue
    fi
    size=$(stat -c %s "$out")
    read -r once kib < <(tail -n 1 "$memfile")
    mib=$(awk -v k="$kib" 'BEGIN { printf "%.0f", k / 1024 }')
    rm -f "$memfile"
    if [ "$label" = "optipng -o2" ]; then
      t=$once  # one run, the one just made: optipng takes minutes on the large files
    else
      json=$(mktemp)
      hyperfine --style none --warmup 1 --runs 3 --export-json "$json" "$cmd" >/dev/null 2>&1
      t=$(sed -n 's/.*"mean": *\([0-9.e+-]*\).*/\1/p' "$json" | head -n 1)
      rm -f "$json"
    fi
    printf '| %s %sx%sx%s | %s | %.3f | %s | %s |\n' "$name" "$w" "$h" "$d" "$label" "$t" "$size" "$mib"
    time_of[$label]=$t size_of[$label]=$size
    case $label in
      rasconv*|optipng*) ;;
      *)
        if [ -z "$fast_time" ] || awk -v a="$t" -v b="$fast_time" 'BEGIN { exit !(a < b) }'; then
          fast_time=$t fast_tool=$label
        fi
        if [ -z "$small_size" ] || [ "$size" -lt "$small_size" ]; then
          small_size=$size small_tool=$label
        fi
        ;;
    esac
  done
  rm -f "$files/png-out.png" "$stored"
  [ -n "${time_of[rasconv]:-}" ] && [ -n "$fast_time" ] && [ -n "${size_of[optipng -o2]:-}" ] &&
    summary+=("$(awk -v n="$name" -v t="${time_of[rasconv]}" -v bt="${time_of[rasconv --best]}" \
      -v ft="$fast_time" -v fn="$fast_tool" -v s="${size_of[rasconv]}" -v bs="${size_of[rasconv --best]}" \
      -v os="${size_of[optipng -o2]}" -v ss="$small_size" -v sn="$small_tool" \
      'BEGIN { printf "%s: rasconv %.1fx faster than the fastest peer (%s), its PNG %.4f of optipng -o2'"'"'s, %.4f of the smallest peer'"'"'s (%s); --best %.1fx faster, %.4f of optipng'"'"'s%s",
               n, ft / t, fn, s / os, s / ss, sn, ft / bt, bs / os,
               (ft / t >= 3 && s <= 1.03 * os && ft / bt > 1 && bs <= os) ? "" : "  <- target missed" }')")
  unset time_of size_of
done
echo
printf '%s\n' "${summary[@]}"

# Memory with one compression thread and with every core, on the largest file.
read -r name _ <<<"${images[0]}"
# shellcheck disable=SC2086 # the entry's words are bench_file's arguments
f=$(bench_file ${images[0]})
echo
for jobs in 1 "$(nproc)"; do
  for best in "" --best; do
    kib=$( { /usr/bin/time -f '%M' "$bin/rasconv" -q -j "$jobs" $best "$f" "$files/png-out.png"; } 2>&1 | tail -n 1)
    echo "rasconv -j $jobs $best on $name: peak memory $(awk -v k="$kib" 'BEGIN { printf "%.0f", k / 1024 }') MiB"
  done
done
rm -f "$files/png-out.png"
