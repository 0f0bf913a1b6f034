#!/usr/bin/env bash
# Sun Raster files made by peer encoders (netpbm, ImageMagick, FFmpeg) from varied images are
# converted by rasconv (to PPM, and to PNG in the image's own kind) and decoded by FFmpeg and
# netpbm's rasttopnm; the pixels must be equal.
#   compare_with_peers.sh RASCONV [WORKDIR]
# RASCONV may be a command with an emulator in front of it ("qemu-aarch64 -L ... rasconv").
#
# Whom we follow: FFmpeg decodes every file made here and is the reference for all of them.
# rasttopnm is compared wherever it reads a file; it refuses some (depth 4, type 0, a colour map
# on 24-bit data), which is reported, not failed. ImageMagick is used only as an encoder: its
# decoder gets the row length of byte-run data wrong for 1-bit and odd-width 8-bit images and
# reads 24-bit byte-run data as red, green, blue.
set -uo pipefail

rasconv=${1:?usage: compare_with_peers.sh RASCONV [WORKDIR]}
work=${2:-$(mktemp -d)}
mkdir -p "$work/src" "$work/ras" "$work/out"
for tool in convert ffmpeg pnmtorast rasttopnm ppmtoppm; do
  command -v "$tool" >/dev/null || { echo "missing peer tool: $tool (run scripts/setup.sh)"; exit 1; }
done

passed=0
failed=0
refused=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# ---- Source images (PNG, or PNM for pnmtorast) ---------------------------------------------
src() { convert "$@" 2>/dev/null; }
src rose: "$work/src/rose.png"
src logo: -resize 50% "$work/src/logo.png"
src granite: "$work/src/granite.png"
src netscape: "$work/src/netscape.png"
src -size 37x23 gradient:red-blue "$work/src/gradient.png"
src -size 40x30 gradient: -colorspace Gray "$work/src/greyramp.png"
src -size 31x17 xc: +noise Random "$work/src/noise.png"
src -size 300x40 xc:gray50 -fill white -draw 'rectangle 10,10 200,30' "$work/src/flat.png"
src -size 64x9 'xc:rgb(128,128,128)' "$work/src/all80.png"
src -size 33x11 'xc:rgb(128,128,128)' -fill 'rgb(128,0,128)' -draw 'rectangle 3,3 20,6' "$work/src/mostly80.png"
for w in 1 2 3 4 5 6 7 9 11 13 15 16 17; do
  src -size ${w}x5 plasma:fractal -seed $w "$work/src/odd$w.png"
done
for w in 1 7 9 13 15 17 23 33; do
  src -size ${w}x7 pattern:checkerboard -monochrome "$work/src/bits$w.png"
done
for n in 2 16 256; do
  src rose: -colors $n -type palette "$work/src/pal$n.png"
done

# ---- Encoders -------------------------------------------------------------------------------
for png in "$work"/src/*.png; do
  name=$(basename "$png" .png)
  # pnmtorast: PBM for bilevel sources, PPM otherwise (it picks 8-bit with a map when it can).
  case $name in
    bits*) pnm="$work/src/$name.pbm"; convert "$png" -monochrome "$pnm" ;;
    greyramp) pnm="$work/src/$name.pgm"; convert "$png" "$pnm" ;;
    *) pnm="$work/src/$name.ppm"; convert "$png" "$pnm" ;;
  esac
  pnmtorast -standard "$pnm" >"$work/ras/$name.netpbm-std.ras" 2>/dev/null
  pnmtorast -rle "$pnm" >"$work/ras/$name.netpbm-rle.ras" 2>/dev/null
  convert "$png" "SUN:$work/ras/$name.im.ras"
  case $name in
    bits*) fmts="monow" ;;
    greyramp) fmts="gray" ;;
    pal*) fmts="pal8 bgr24" ;;
    *) fmts="bgr24 pal8" ;;
  esac
  for f in $fmts; do
    ffmpeg -loglevel error -y -i "$png" -c:v sunrast -pix_fmt "$f" "$work/ras/$name.ffmpeg-$f.ras"
  done
done

# ---- Decode and compare ---------------------------------------------------------------------
# The raw RGB bytes of a maxval-255 PPM: its last width x height x 3 bytes.
raw_of_ppm() {
  local size
  size=$(head -c 64 "$1" | tr '\n' ' ' | awk '{print $2 * $3 * 3}')
  tail -c "$size" "$1"
}

# PNG output is compared too unless this rasconv was built without it.
png=1
first=$(ls "$work"/ras/*.ras | head -n 1)
if ! $rasconv -q "$first" "$work/out/probe.png" 2>/dev/null; then
  png=0
  echo "this rasconv writes no PNG: PNG output not compared"
fi

for ras in "$work"/ras/*.ras; do
  [ -s "$ras" ] || continue
  name=$(basename "$ras" .ras)
  out="$work/out/$name"
  if ! $rasconv "$ras" "$out.rasconv.ppm" 2>"$out.err"; then
    fail "$name: rasconv: $(cat "$out.err")"; continue
  fi
  raw_of_ppm "$out.rasconv.ppm" >"$out.rasconv.rgb"
  if ! $rasconv --stop-every 1 "$ras" "$out.stops.ppm" 2>/dev/null ||
     ! cmp -s "$out.rasconv.ppm" "$out.stops.ppm"; then
    fail "$name: --stop-every 1 differs from the uninterrupted output"; continue
  fi
  if ! ffmpeg -loglevel error -i "$ras" -f rawvideo -pix_fmt rgb24 - >"$out.ffmpeg.rgb" 2>"$out.err"; then
    fail "$name: ffmpeg cannot read it: $(cat "$out.err")"; continue
  fi
  if ! cmp -s "$out.rasconv.rgb" "$out.ffmpeg.rgb"; then
    fail "$name: pixels differ from ffmpeg's"; continue
  fi
  if rasttopnm "$ras" 2>/dev/null | ppmtoppm >"$out.netpbm.ppm" 2>/dev/null && [ -s "$out.netpbm.ppm" ]; then
    raw_of_ppm "$out.netpbm.ppm" >"$out.netpbm.rgb"
    if ! cmp -s "$out.rasconv.rgb" "$out.netpbm.rgb"; then
      fail "$name: pixels differ from rasttopnm's"; continue
    fi
  else
    refused=$((refused + 1))
  fi
  # The PNG in the image's own kind (indexed, grey at any bit depth, bilevel, colour) decodes
  # to the same pixels.
  if [ "$png" = 1 ]; then
    if ! $rasconv -q "$ras" "$out.png" 2>"$out.err" ||
       ! ffmpeg -loglevel error -i "$out.png" -f rawvideo -pix_fmt rgb24 - >"$out.png.rgb" 2>>"$out.err" ||
       ! cmp -s "$out.png.rgb" "$out.ffmpeg.rgb"; then
      fail "$name: the PNG's pixels differ from ffmpeg's decoding: $(cat "$out.err")"; continue
    fi
  fi
  passed=$((passed + 1))
done

echo "peer files: $passed equal to ffmpeg's decoding ($refused of them refused by rasttopnm)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
