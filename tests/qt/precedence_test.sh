#!/usr/bin/env bash
# Which Sun Raster plug-in Qt uses when two in one folder claim the format. A scratch plug-in
# folder, the only one the test program searches, holds the plug-in under its installed name
# and the other one: KDE's kimg_ras.so (Qt 5, kimageformat-plugins) or, where Debian has none
# (Qt 6), rival_ras.so, a stand-in that claims the key and both MIME types and refuses every
# file, installed as kimg_ras.so. The files are those kimg_ras refuses (byte-run, 1-bit and
# grey) and those it reads (into 32-bit images, where ours keeps each image's kind): every
# file reads, in a format of ours, only when ours is used for all of them.
#   precedence_test.sh MAJOR RASTER_TEST PLUGIN MODULE_DIR RIVAL WORKDIR SRCDIR
# Qt 5 visits a folder in name order and takes the first plug-in that claims a key; Qt 6.4
# visits it in the folder's raw order (on ext4, the order of the names' hashes). Checked:
#   Qt 5 and 6: ours under its installed name, with the other as kimg_ras.so, where ours comes
#               first in the order that Qt visits: ours is used
#   Qt 5:       ours renamed to sort after kimg_ras.so: kimg_ras is used (the order decides)
#   Qt 6:       whichever comes first in the raw order is used, whatever the names' order
set -uo pipefail
major=$1 test_program=$2 plugin=$3 module_dir=$4 rival=$5 work=$6 src=$7
name=$(basename "$plugin")
rm -rf "$work"
mkdir -p "$work"
# The peer tools are run by the dozen; one that fails under a loaded machine is tried once more,
# and what it said is shown when the second try fails too.
make_peers() { bash "$src/tests/qt/make_peer_files.sh" "$work/peers" >"$work/peers.log" 2>&1; }
make_peers || make_peers || { cat "$work/peers.log"; echo "FAIL: making the peer files"; exit 1; }
files=$work/peers/read

status=0
passed=0
failed=0
# folder NAME_OF_OURS NAME_OF_RIVAL: the scratch folder; the module two folders up, as in the
# build tree.
folder() {
  local d=$work/$1/plugins/imageformats
  mkdir -p "$d"
  cp "$plugin" "$d/$2"
  cp "$rival" "$d/$3"
  ln -sf "$module_dir/librazaz_izu.so" "$module_dir/libsysnative.so" "$work/$1/"
  echo "$work/$1/plugins"
}
# used FOLDER: "ours" when every file reads through ours, "other" when any does not.
used() {
  local out
  out=$(QT_QPA_PLATFORM=offscreen "$test_program" "only:$1" ours "$files" | tail -n 1)
  case $out in
    *" passed, 0 failed") echo ours ;;
    *) echo other ;;
  esac
}
expect() {
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1)); echo "ok: $1: $2 used"
  else
    failed=$((failed + 1)); status=1; echo "FAIL: $1: $2 used, want $3"
  fi
}
first_in_raw_order() {
  local f
  for f in $(ls -U "$1/imageformats"); do
    case $f in "$2") echo ours; return ;; kimg_ras.so) echo other; return ;; esac
  done
}

d=$(folder installed "$name" kimg_ras.so)
if [ "$major" = 5 ]; then
  expect "Qt 5, $name beside kimg_ras.so" "$(used "$d")" ours
  d=$(folder renamed zz_razaz_izu.so kimg_ras.so)
  expect "Qt 5, zz_razaz_izu.so beside kimg_ras.so" "$(used "$d")" other
else
  order=$(ls -U "$d/imageformats" | tr '\n' ' ')
  expect "Qt 6, $name beside a rival kimg_ras.so, raw order $order" "$(used "$d")" \
    "$(first_in_raw_order "$d" "$name")"
  # Names that come before ours in this file system's raw order, whatever their name order.
  for other in x.so libqras.so a_rival.so zz_rival.so; do
    d=$(folder "raw-$other" "$name" kimg_ras.so)
    mv "$d/imageformats/kimg_ras.so" "$d/imageformats/$other"
    first=$(ls -U "$d/imageformats" | grep -E "^($name|$other)\$" | head -n 1)
    want=other; [ "$first" = "$name" ] && want=ours
    expect "Qt 6, $name beside $other, raw order first: $first" "$(used "$d")" "$want"
  done
fi
echo "$passed passed, $failed failed"
exit $status
