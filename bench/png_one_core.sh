#!/usr/bin/env bash
# File to PNG with every tool pinned: rasconv with one compression thread and with three, by
# default and with --best, beside the peers on one core each, all run side by side once per
# file (each on cores of its own, started together), with time, output size and peak memory;
# optipng -o2 and zopflipng (at their defaults) as the size references, from the stored PNG,
# each on one core and kept in the files folder once made (they take minutes); then per file
# the targets: -j 1 faster than every peer and at least 2x the fastest peer whose PNG is within
# 1.05 of rasconv's, -j 3 at least 3x the fastest peer, the default at most 1.03x optipng -o2,
# --best at most 0.97x optipng -o2 in less than a tenth of its time. The held-out pictures and
# the check pictures (bench_files.sh) come in tables of their own.
#   bash bench/png_one_core.sh [--quick] [--tuned | --held-out] [--no-zopfli]
#     --quick: files a sixteenth of the size; --no-zopfli: zopflipng only where it was kept
#   BENCH_CORES="0 1 2 ..." the 13 cores to pin to (default 0 to 12)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --target rasconv make_raster razaz_izu >/dev/null

bin=build/bench/bin
files=build/bench/files
scale=1 tuned=1 held=1 zopfli=1
for arg in "$@"; do
  case $arg in
    --quick) scale=4 files=build/bench/quick ;;
    --tuned) held=0 ;;
    --held-out) tuned=0 ;;
    --no-zopfli) zopfli=0 ;;
    *) echo "usage: bash bench/png_one_core.sh [--quick] [--tuned | --held-out] [--no-zopfli]" >&2; exit 2 ;;
  esac
done
mkdir -p "$files"
read -r -a cores <<<"${BENCH_CORES:-0 1 2 3 4 5 6 7 8 9 10 11 12}"
[ ${#cores[@]} -ge 13 ] || { echo "png_one_core: BENCH_CORES needs 13 cores" >&2; exit 2; }
source bench/bench_files.sh
images+=(
  "ordered8_plain $((8000 / scale)) $((8000 / scale)) 8 plain ordered-map"
  "randommap8_plain $((8000 / scale)) $((8000 / scale)) 8 plain random-map"
)
# Peers use one thread: ImageMagick's and GraphicsMagick's OpenMP, FFmpeg's own.
export OMP_NUM_THREADS=1 MAGICK_THREAD_LIMIT=1
pil='import sys; from PIL import Image; Image.MAX_IMAGE_PIXELS = None; Image.open(sys.argv[1]).save(sys.argv[2])'
# label|cores|command (FILE, OUT)
tools=(
  "rasconv -j 1|1|$bin/rasconv -q -j 1 FILE OUT"
  "rasconv --best -j 1|1|$bin/rasconv -q -j 1 --best FILE OUT"
  "rasconv -j 3|3|$bin/rasconv -q -j 3 FILE OUT"
  "rasconv --best -j 3|3|$bin/rasconv -q -j 3 --best FILE OUT"
  "netpbm pnmtopng|1|sh -c 'rasttopnm FILE | pnmtopng >OUT'"
  "ImageMagick|1|convert FILE OUT"
  "GraphicsMagick|1|gm convert FILE OUT"
  "FFmpeg|1|ffmpeg -threads 1 -loglevel error -y -i FILE OUT"
  "Pillow|1|/usr/bin/python3 -c '$pil' FILE OUT"
)

# reference NAME TOOL STORED CORE: "size seconds" of optipng -o2 or zopflipng on the stored PNG,
# kept as $files/NAME.TOOL.
reference() {
  local kept="$files/$1.$2" out="$files/$1.$2.png" t
  if [ ! -s "$kept" ]; then
    [ "$2" = zopflipng ] && [ "$zopfli" = 0 ] && { echo "- -"; return; }
    t=$(mktemp)
    case $2 in
      optipng) /usr/bin/time -f '%e' -o "$t" taskset -c "$4" optipng -o2 -quiet -force -out "$out" "$3" ;;
      zopflipng) /usr/bin/time -f '%e' -o "$t" taskset -c "$4" zopflipng -y "$3" "$out" >/dev/null ;;
    esac
    echo "$(stat -c %s "$out") $(tail -n 1 "$t")" >"$kept"
    rm -f "$out" "$t"
  fi
  cat "$kept"
}

# run_file NAME W H D ENC [CONTENT]: one line per tool, "label|seconds|CPU seconds|bytes|MiB"
# (seconds "refused" when the tool fails). A tool on one core is judged by its CPU time (user
# and system): on a shared machine other work may take turns on the same core, which the
# elapsed time of one run counts and the CPU time does not; -j 3 by its elapsed time.
run_file() {
  local f name=$1 stored next=0 label n cmd list i out
  # shellcheck disable=SC2068 # the entry's words are bench_file's arguments
  f=$(bench_file $@)
  stored="$files/$name.stored.png"
  [ -s "$stored" ] || $bin/rasconv -q --level 0 --png-filter none "$f" "$stored"
  for tool in "${tools[@]}"; do
    IFS='|' read -r label n cmd <<<"$tool"
    list=${cores[$next]}
    for ((i = 1; i < n; i++)); do list+=",${cores[$((next + i))]}"; done
    next=$((next + n))
    out="$files/$name.${label//[ -]/_}.png"
    cmd=${cmd//FILE/$f}
    cmd=${cmd//OUT/$out}
    rm -f "$out"
    /usr/bin/time -f '%e %U %S %M' -o "$out.time" taskset -c "$list" sh -c "$cmd" >/dev/null 2>&1 &
  done
  wait || true
  for tool in "${tools[@]}"; do
    IFS='|' read -r label _ <<<"$tool"
    out="$files/$name.${label//[ -]/_}.png"
    if [ -s "$out" ] && pngcheck -q "$out" >/dev/null 2>&1; then
      read -r t user sys kib < <(tail -n 1 "$out.time")
      echo "$label|$t|$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')|$(stat -c %s "$out")|$(( (kib + 512) / 1024 ))"
    else
      echo "$label|refused|||"
    fi
  done
  # rasconv's files: the same bytes for any number of threads, the pixels of the input.
  local a="$files/$name.rasconv__j_1.png" b="$files/$name.rasconv__j_3.png"
  cmp -s "$a" "$b" || echo "rasconv: -j 1 and -j 3 differ on $name" >&2
  cmp -s "$files/$name.rasconv___best__j_1.png" "$files/$name.rasconv___best__j_3.png" ||
    echo "rasconv: --best -j 1 and -j 3 differ on $name" >&2
  if ! cmp -s <(pngtopnm "$a" 2>/dev/null) <(pngtopnm "$stored" 2>/dev/null); then
    echo "rasconv: $name's PNG does not decode to the input's pixels" >&2
  fi
  reference "$name" optipng "$stored" "${cores[0]}" >"$files/$name.ref"
  reference "$name" zopflipng "$stored" "${cores[0]}" >>"$files/$name.ref"
  rm -f "$files/$name".*.png "$files/$name".*.png.time
}

table() {
  echo
  echo "(one core: CPU seconds; -j 3: elapsed seconds; peers: seconds, bytes)"
  echo
  echo "| file | rasconv -j 1: s, bytes, MiB | -j 3: s, MiB | --best -j 1: s, bytes, MiB | --best -j 3: s | optipng -o2: s, bytes | zopflipng: s, bytes | pnmtopng | ImageMagick | GraphicsMagick | FFmpeg | Pillow |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
  local summary=() entry name w h d lines
  for entry in "$@"; do
    read -r name w h d _ <<<"$entry"
    # shellcheck disable=SC2086 # the entry's words are bench_file's arguments
    lines=$(run_file $entry)
    summary+=("$(awk -F'|' -v n="$name ${w}x${h}x${d}" -v refs="$(tr '\n' ' ' <"$files/$name.ref")" '
      { w[$1] = $2; c[$1] = $3; s[$1] = $4; m[$1] = $5
        t[$1] = $1 ~ /-j 3/ ? $2 : $3 }
      END {
        split(refs, r, " "); os = r[1]; ot = r[2]; zs = r[3]; zt = r[4]
        row = sprintf("| %s | %.2f, %d, %d | %.2f, %d | %.2f, %d, %d | %.2f | %.1f, %d | %s, %s |", n,
          t["rasconv -j 1"], s["rasconv -j 1"], m["rasconv -j 1"], t["rasconv -j 3"], m["rasconv -j 3"],
          t["rasconv --best -j 1"], s["rasconv --best -j 1"], m["rasconv --best -j 1"],
          t["rasconv --best -j 3"], ot, os, zt, zs)
        split("netpbm pnmtopng|ImageMagick|GraphicsMagick|FFmpeg|Pillow", peers, "|")
        fast = ""; near = ""
        for (i = 1; i <= 5; i++) {
          p = peers[i]
          if (w[p] == "refused") { row = row " refused |"; continue }
          row = row sprintf(" %.2f, %d |", t[p], s[p])
          if (fast == "" || t[p] < t[fast]) fast = p
          if (s[p] <= 1.05 * s["rasconv -j 1"] && (near == "" || t[p] < t[near])) near = p
        }
        print row
        one = t[fast] / t["rasconv -j 1"]; three = t[fast] / t["rasconv -j 3"]
        two = near == "" ? "" : sprintf("%.1fx %s (within 1.05)", t[near] / t["rasconv -j 1"], near)
        miss = ""
        if (one <= 1 || (near != "" && t[near] / t["rasconv -j 1"] < 2)) miss = miss " -j1"
        if (three < 3) miss = miss " -j3"
        if (s["rasconv -j 1"] > 1.03 * os) miss = miss " size"
        if (s["rasconv --best -j 1"] > 0.97 * os) miss = miss " best-size"
        if (t["rasconv --best -j 1"] * 10 >= ot) miss = miss " best-time(-j1)"
        printf "SUMMARY %s: -j 1 %.1fx the fastest peer (%s), %s; -j 3 %.1fx; default %.4f of optipng -o2, --best %.4f (%.4f of zopflipng), --best -j 1 at %.3f of optipng'"'"'s time, -j 3 %.3f%s\n",
          n, one, fast, two == "" ? "no peer within 1.05" : two, three, s["rasconv -j 1"] / os,
          s["rasconv --best -j 1"] / os, zs == "-" ? 0 : s["rasconv --best -j 1"] / zs,
          t["rasconv --best -j 1"] / ot, t["rasconv --best -j 3"] / ot,
          miss == "" ? "" : "  <- missed:" miss
      }' <<<"$lines")")
    grep -v '^SUMMARY' <<<"${summary[-1]}"
  done
  echo
  printf '%s\n' "${summary[@]}" | sed -n 's/^SUMMARY //p'
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc --all) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$tuned" = 1 ]; then
  echo
  echo "Bench pictures (the PNG choice was tuned on these)"
  table "${images[@]}"
fi
if [ "$held" = 1 ]; then
  echo
  echo "Held-out pictures"
  table "${held_out[@]}"
  echo
  echo "Check pictures (contents added after the choice was settled)"
  table "${checks[@]}"
fi
