#!/usr/bin/env bash
# The Qt plug-in through QImageReader, for one Qt version (raster_test.cpp does the reading):
# peer-made files against FFmpeg's decoding, the project's own files of every depth and kind
# against rasconv's PNG, cut files (read() fails, the image is rasconv's), refused files, a tiny
# allocation limit, the formats and MIME types listed, two images from one device.
#   qt_plugin_test.sh [--emulator CMD] RASTER_TEST PLUGINS MAKE_IMAGES RASCONV WORKDIR SRCDIR
# PLUGINS is the folder whose imageformats/ holds the plug-in. The files are made by the build
# machine's tools; only raster_test runs under the emulator.
set -uo pipefail
emulator=()
if [ "${1:-}" = --emulator ]; then
  read -r -a emulator <<<"$2"
  shift 2
  export RAZAZ_TEST_EMULATED=1  # no process of the build machine started from the emulated one
fi
test_program=$1 plugins=$2 make_images=$3 rasconv=$4 work=$5 src=$6
native_rasconv=${NATIVE_RASCONV:-$rasconv}

rm -rf "$work"
mkdir -p "$work"
# The peer tools are run by the dozen; one that fails under a loaded machine is tried once more,
# and what it said is shown when the second try fails too.
make_peers() { bash "$src/tests/qt/make_peer_files.sh" "$work/peers" >"$work/peers.log" 2>&1; }
make_peers || make_peers || { cat "$work/peers.log"; echo "FAIL: making the peer files"; exit 1; }
"${emulator[@]}" "$make_images" "$work/own" >/dev/null || { echo "FAIL: making the own files"; exit 1; }
# The project's files: rasconv's PNG beside each; the cut ones apart from the refused ones.
mkdir -p "$work/cut" "$work/refused"
for f in "$work"/own/reftest/*; do
  "${emulator[@]}" $native_rasconv -q "$f" "${f%.*}.png" || exit 1
done
for f in "$work"/own/fail/*; do
  name=$(basename "$f")
  case $name in *.sun) name=${name%.sun}-named.sun ;; esac  # its own PNG beside it
  if "${emulator[@]}" $native_rasconv -q "$f" "$work/cut/${name%.*}.png" 2>/dev/null ||
     [ -s "$work/cut/${name%.*}.png" ]; then
    cp "$f" "$work/cut/$name"
  else
    rm -f "$work/cut/${name%.*}.png"
    cp "$f" "$work/refused/$name"
  fi
done

status=0
run() {
  echo "== $*"
  "${emulator[@]}" "$test_program" "$plugins" "$@" || status=1
}
run read "$work/peers/read"
run read "$work/own/reftest"
run cut "$work/cut"
run fail "$work/refused"
run limit -
run formats "$src/examples/sunset.ras"
cp "$work/own/reftest/depth24-w7-plain.sun" "$work/sunset-copy.sun"
run stream "$work/own/reftest/depth8-map-w17-byte-run.ras" "$work/own/reftest/depth24-w301-byte-run.ras"
run stream "$work/own/reftest/depth1-mono-w13-plain.ras" "$work/own/reftest/depth8-grey-w5-plain.ras"
exit $status
