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
# The held-out pictures: other contents of the same kinds (pages, screens, photo-like pictures,
# colour maps in another order), which the PNG choice was not tuned on; reported apart.
held_out=(
  "page1_columns_rle $((10000 / scale)) $((14000 / scale)) 1 rle page-columns"
  "page1_form_rle $((10000 / scale)) $((14000 / scale)) 1 rle page-form"
  "screen24_terminal_rle $((3840 / scale)) $((2160 / scale)) 24 rle screen-terminal"
  "screen24_wallpaper_rle $((3840 / scale)) $((2160 / scale)) 24 rle screen-wallpaper"
  "photo24_landscape_plain $((4000 / scale)) $((4000 / scale)) 24 plain photo-landscape"
  "photo24_texture_plain $((4000 / scale)) $((4000 / scale)) 24 plain photo-texture"
  "bitreversed8_plain $((4000 / scale)) $((4000 / scale)) 8 plain bit-reversed-map"
  "diffused8_plain $((4000 / scale)) $((4000 / scale)) 8 plain diffused-map"
)
# Contents added after the PNG choice was settled, to check its signals (rows that repeat the row
# above) on pictures it has never seen; reported apart again.
checks=(
  "page1_fax_rle $((8000 / scale)) $((11000 / scale)) 1 rle page-fax"
  "screen24_double_rle $((3840 / scale)) $((2160 / scale)) 24 rle screen-double-density"
)

# bench_file NAME WIDTH HEIGHT DEPTH ENCODING [CONTENT]: the file's path, made if missing.
bench_file() {
  local f="$files/$1-$2x$3.ras"
  [ -s "$f" ] || "$bin/make_raster" "$2" "$3" "$4" "$5" "$f" "${6:-picture}"
  echo "$f"
}
