#!/usr/bin/env bash
# Qt loading the large bench images: QImageReader on each Sun Raster file through this build's
# plug-in, against the same image as PNM (P4, P5 or P6) and as PNG (both written by rasconv)
# through Qt's own readers, for Qt 5 and Qt 6; the three loads must give the same pixels. Per
# file and format: the fastest of REPETITIONS loads in one process (after a first, untimed
# load) and the peak memory a load adds beyond the image itself (bench/qt_load.cpp).
#   bash bench/qt_load.sh [--quick] [REPETITIONS]   (--quick: files a sixteenth of the size)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --target rasconv make_raster razaz_izu qt5_load qt6_load >/dev/null

bin=build/bench/bin
files=build/bench/files
mkdir -p "$files"
scale=1
[ "${1:-}" = --quick ] && scale=4 && shift
repetitions=${1:-5}
# shellcheck source=bench/bench_files.sh disable=SC2034
source bench/bench_files.sh

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
missed=()
for major in 5 6; do
  echo
  echo "Qt $major ($(dpkg-query -W -f='${Version}\n' "libqt${major}gui${major}" 2>/dev/null | head -n 1)); fastest of $repetitions loads each"
  echo
  echo "| file | .ras (s) | .pnm (s) | .png (s) | .ras / .pnm | .ras / .png | beyond the image: .ras, .pnm, .png (KiB) | image: .ras, .pnm, .png (MiB) |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for image in "${images[@]}"; do
    read -r name w h d enc _ <<<"$image"
    # shellcheck disable=SC2086 # the entry's words are bench_file's arguments
    ras=$(bench_file $image)
    base=${ras%.ras}
    [ -s "$base.pnm" ] || "$bin/rasconv" -q "$ras" "$base.pnm"
    [ -s "$base.png" ] || "$bin/rasconv" -q "$ras" "$base.png"
    declare -A time=() extra=() size=()
    pixels=""
    for kind in ras pnm png; do
      read -r _ fastest over bytes pw ph hash < <("$bin/qt${major}_load" "$bin/qt$major" "$base.$kind" "$repetitions")
      if [ "$pw" != "$w" ] || [ "$ph" != "$h" ] || [ "$hash" != "${pixels:-$hash}" ]; then
        echo "$base.$kind: loaded as ${pw}x$ph with pixel hash $hash, not as the .ras" >&2
        exit 1
      fi
      pixels=$hash
      time[$kind]=$fastest
      extra[$kind]=$(awk -v o="$over" -v b="$bytes" 'BEGIN { printf "%.0f", (o - b) / 1024 }')
      size[$kind]=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }')
    done
    to_pnm=$(awk -v a="${time[ras]}" -v b="${time[pnm]}" 'BEGIN { printf "%.2f", a / b }')
    to_png=$(awk -v a="${time[ras]}" -v b="${time[png]}" 'BEGIN { printf "%.2f", a / b }')
    echo "| $name ${w}x${h}x$d | ${time[ras]} | ${time[pnm]} | ${time[png]} | $to_pnm | $to_png |" \
         "${extra[ras]}, ${extra[pnm]}, ${extra[png]} | ${size[ras]}, ${size[pnm]}, ${size[png]} |"
    # Targets: faster than PNG on every file, no slower than PNM on the plain ones.
    awk -v r="$to_png" 'BEGIN { exit !(r < 1) }' || missed+=("Qt $major $name: not faster than PNG")
    [ "$enc" = plain ] && ! awk -v r="$to_pnm" 'BEGIN { exit !(r <= 1) }' &&
      missed+=("Qt $major $name: slower than PNM")
  done
done
echo
if [ ${#missed[@]} -eq 0 ]; then
  echo "every target met"
else
  printf 'target missed: %s\n' "${missed[@]}"
fi
