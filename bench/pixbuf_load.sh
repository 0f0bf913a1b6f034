#!/usr/bin/env bash
# gdk-pixbuf loading the large bench images: gdk_pixbuf_new_from_file on each Sun Raster file
# through this build's loader, against the same image as PNM and as PNG (both written by
# rasconv) through gdk-pixbuf's own loaders, in one run; the three loads must give the same
# pixels. Per file and format: the fastest of REPETITIONS loads in one process (after a first,
# untimed load; the fastest, because on a shared machine the slower ones measure the others'
# work) and the peak memory a load adds beyond the pixbuf itself (bench/pixbuf_load.c).
#   bash bench/pixbuf_load.sh [--quick] [REPETITIONS]   (--quick: files a sixteenth of the size)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --target rasconv make_raster razaz_izu pixbufloader_razaz_izu \
  pixbuf_load >/dev/null

bin=build/bench/bin
files=build/bench/files
mkdir -p "$files"
scale=1
[ "${1:-}" = --quick ] && scale=4 && shift
repetitions=${1:-5}
# shellcheck source=bench/bench_files.sh disable=SC2034
source bench/bench_files.sh

cache=build/bench/pixbuf-loaders.cache
bash scripts/pixbuf_loaders_cache.sh "$bin/libpixbufloader-razaz-izu.so" "$cache"
export GDK_PIXBUF_MODULE_FILE=$cache

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
echo "gdk-pixbuf $(pkg-config --modversion gdk-pixbuf-2.0); fastest of $repetitions loads each"
echo
echo "| file | .ras (s) | .pnm (s) | .png (s) | .ras / .pnm | .ras / .png | beyond the pixbuf: .ras, .pnm, .png (KiB) | pixbuf (MiB) |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
missed=()
for image in "${images[@]}"; do
  read -r name w h d enc _ <<<"$image"
  # shellcheck disable=SC2086 # the entry's words are bench_file's arguments
  ras=$(bench_file $image)
  base=${ras%.ras}
  [ -s "$base.pnm" ] || "$bin/rasconv" -q "$ras" "$base.pnm"
  [ -s "$base.png" ] || "$bin/rasconv" -q "$ras" "$base.png"
  declare -A time=() extra=()
  pixels=""
  for kind in ras pnm png; do
    read -r _ fastest over bytes pw ph hash < <("$bin/pixbuf_load" "$base.$kind" "$repetitions")
    if [ "$pw" != "$w" ] || [ "$ph" != "$h" ] || [ "$hash" != "${pixels:-$hash}" ]; then
      echo "$base.$kind: loaded as ${pw}x$ph with pixel hash $hash, not as the .ras" >&2
      exit 1
    fi
    pixels=$hash
    time[$kind]=$fastest
    extra[$kind]=$(awk -v o="$over" -v b="$bytes" 'BEGIN { printf "%.0f", (o - b) / 1024 }')
    pixbuf_mib=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }')
  done
  to_pnm=$(awk -v a="${time[ras]}" -v b="${time[pnm]}" 'BEGIN { printf "%.2f", a / b }')
  to_png=$(awk -v a="${time[ras]}" -v b="${time[png]}" 'BEGIN { printf "%.2f", a / b }')
  echo "| $name ${w}x${h}x$d | ${time[ras]} | ${time[pnm]} | ${time[png]} | $to_pnm | $to_png |" \
       "${extra[ras]}, ${extra[pnm]}, ${extra[png]} | $pixbuf_mib |"
  # Targets: faster than PNG on every file, no slower than PNM on the plain ones, and at most
  # 1 MiB beyond the pixbuf.
  awk -v r="$to_png" 'BEGIN { exit !(r < 1) }' || missed+=("$name: not faster than PNG")
  [ "$enc" = plain ] && ! awk -v r="$to_pnm" 'BEGIN { exit !(r <= 1) }' &&
    missed+=("$name: slower than PNM")
  [ "${extra[ras]}" -le 1024 ] || missed+=("$name: ${extra[ras]} KiB beyond the pixbuf")
done
echo
if [ ${#missed[@]} -eq 0 ]; then
  echo "every target met"
else
  printf 'target missed: %s\n' "${missed[@]}"
fi
