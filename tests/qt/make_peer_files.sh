#!/usr/bin/env bash
# Sun Raster files made by peer encoders (FFmpeg, netpbm, ImageMagick), each beside the PNG of
# FFmpeg's decoding of it, as KDE's image plug-in read tests lay them out (NAME.ras beside
# NAME.png); a few are also named .sun.
#   make_peer_files.sh DIR
set -euo pipefail
trap 'echo "make_peer_files.sh: failed: $BASH_COMMAND" >&2' ERR
dir=${1:?usage: make_peer_files.sh DIR}
rm -rf "$dir"
mkdir -p "$dir/src" "$dir/read"
src() { convert "$@"; }
src rose: "$dir/src/rose.png"
src logo: -resize 25% "$dir/src/logo.png"
src -size 37x23 gradient:red-blue "$dir/src/gradient.png"
src -size 40x30 gradient: -colorspace Gray "$dir/src/greyramp.png"
src -size 31x17 xc: +noise Random "$dir/src/noise.png"
src -size 300x40 xc:gray50 -fill white -draw 'rectangle 10,10 200,30' "$dir/src/flat.png"
for w in 1 3 5 7 13 17; do src -size ${w}x5 plasma:fractal -seed $w "$dir/src/odd$w.png"; done
for w in 1 7 9 15 33; do src -size ${w}x7 pattern:checkerboard -monochrome "$dir/src/bits$w.png"; done
for n in 2 16 256; do src rose: -colors $n -type palette "$dir/src/pal$n.png"; done
# Larger than the block the plug-in reads a file in, so that the module's reads cross blocks.
src -size 401x300 plasma:fractal -seed 11 "$dir/src/large.png"

for png in "$dir"/src/*.png; do
  name=$(basename "$png" .png)
  case $name in
    bits*) pnm="$dir/src/$name.pbm"; convert "$png" -monochrome "$pnm"; fmts="monow" ;;
    greyramp) pnm="$dir/src/$name.pgm"; convert "$png" "$pnm"; fmts="gray" ;;
    pal*) pnm="$dir/src/$name.ppm"; convert "$png" "$pnm"; fmts="pal8 bgr24" ;;
    *) pnm="$dir/src/$name.ppm"; convert "$png" "$pnm"; fmts="bgr24 pal8" ;;
  esac
  pnmtorast -standard "$pnm" >"$dir/read/$name.netpbm-std.ras" 2>/dev/null
  pnmtorast -rle "$pnm" >"$dir/read/$name.netpbm-rle.ras" 2>/dev/null
  convert "$png" "SUN:$dir/read/$name.im.ras"
  for f in $fmts; do
    ffmpeg -loglevel error -y -i "$png" -c:v sunrast -pix_fmt "$f" "$dir/read/$name.ffmpeg-$f.ras"
    ffmpeg -loglevel error -y -i "$png" -c:v sunrast -rle 0 -pix_fmt "$f" \
      "$dir/read/$name.ffmpeg-plain-$f.ras"
  done
done
# A few under the other name.
for name in rose.ffmpeg-bgr24 bits9.ffmpeg-monow greyramp.ffmpeg-gray; do
  cp "$dir/read/$name.ras" "$dir/read/$name-named.sun"
done
# The reference: FFmpeg's decoding.
for ras in "$dir"/read/*.ras "$dir"/read/*.sun; do
  ffmpeg -loglevel error -y -f sunrast_pipe -i "$ras" -pix_fmt rgb24 "${ras%.*}.png"
done
ls "$dir"/read/*.png | wc -l
