# shellcheck shell=bash disable=SC2034,SC2154
# The large Sun Raster files the whole-process benchmarks read, made by make_raster when missing.
# Sourced by compare_tools.sh and pixbuf_load.sh: set `bin` and `files` first, and `scale`
# (1, or 4 for files a sixteenth of the size).
# Each entry: name width height depth encoding [content: picture (noise-like, the default),
# posterised, page (a scanned page), screen (a screen dump)]
images=(
  "rgb24_plain $((8000 / scale)) $((8000 / scale)) 24 plain"
  "rgb24_rle $((8000 / scale)) $((8000 / scale)) 24 rle"
  "palette8_plain $((8000 / scale)) $((8000 / scale)) 8 plain"
  "bilevel1_plain $((16000 / scale)) $((16000 / scale)) 1 plain"
  "palette8_posterised_rle $((8000 / scale)) $((8000 / scale)) 8 rle posterised"
  "page1_rle $((16000 / scale)) $((16000 / scale)) 1 rle page"
  "screen24_rle $((7680 / scale)) $((4320 / scale)) 24 rle screen"
)

# bench_file NAME WIDTH HEIGHT DEPTH ENCODING [CONTENT]: the file's path, made if missing.
bench_file() {
  local f="$files/$1-$2x$3.ras"
  [ -s "$f" ] || "$bin/make_raster" "$2" "$3" "$4" "$5" "$f" "${6:-picture}"
  echo "$f"
}
