#!/usr/bin/env bash
# gdk-pixbuf's own, unmodified programs over the loader, against a private loaders.cache made
# by gdk-pixbuf-query-loaders from the system's loaders and this build's (never the system's
# cache), and a private MIME database that holds the loader's types:
#   pixbuf-reftest            every reftest file fed one byte per write, its area-updated rows
#                             copied out, equal to rasconv's PNG of it
#   pixbuf-fail               every fail file fed one byte per write must fail
#   gdk-pixbuf-pixdata        every fail file in one write must fail, with the loader's own
#                             message; a reftest file converts
#   pixbuf-randomly-modified  the project's files with bytes changed at random: no crash, no
#                             warning
#   gdk-pixbuf-thumbnailer    thumbnails of a .ras and a .sun file, pixel for pixel
#
#   run_gdk_pixbuf_tests.sh [--sanitized LIBASAN] [--emulator EMULATOR PROGRAMS]
#                           LOADER RASCONV MAKE_IMAGES WORK SOURCE_DIR
# --sanitized: the loader and module are built with AddressSanitizer, the programs are not:
# the sanitizer's runtime is preloaded into them, and the programs that set their own memory
# limits (pixbuf-randomly-modified) or only wrap gdk-pixbuf's save code are left out.
# --emulator: the build is for another machine: its programs and gdk-pixbuf's for that machine
# (from the folder PROGRAMS their packages were unpacked into) run through EMULATOR, all but
# pixbuf-randomly-modified; $PKG_CONFIG answers for that machine.
set -euo pipefail

preload= emulator= programs=
while :; do
  case ${1:-} in
    --sanitized) preload=$2; shift 2 ;;
    --emulator) emulator=$2 programs=$3; shift 3 ;;
    *) break ;;
  esac
done
loader=$1 rasconv=$2 make_images=$3 work=$4 source_dir=$5

fail() { echo "FAIL: $*" >&2; exit 1; }

# gdk-pixbuf's installed tests: wherever Debian's gdk-pixbuf-tests package puts them.
program() {
  local path
  if [ -n "$programs" ]; then
    path=$programs/usr/libexec/installed-tests/gdk-pixbuf/$1
  else
    path=$(dpkg -L gdk-pixbuf-tests 2>/dev/null | grep -m1 "/$1\$" || true)
  fi
  [ -n "$path" ] && [ -x "$path" ] || fail "$1 not found: install gdk-pixbuf-tests (scripts/setup.sh)"
  echo "$path"
}
reftest=$(program pixbuf-reftest)
failtest=$(program pixbuf-fail)
randomly=$(program pixbuf-randomly-modified)
query_loaders=$(${PKG_CONFIG:-pkg-config} --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
system_loaders=$(${PKG_CONFIG:-pkg-config} --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
for tool in gdk-pixbuf-thumbnailer gdk-pixbuf-pixdata update-mime-database pngtopnm ppmtoppm; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh)"
done

# Under the sanitizer: an allocation beyond memory answers null, as it does without (the loader
# reports it), and leaks are not looked for: gdk-pixbuf's programs and the system's loaders keep
# memory to the end, from modules they have unloaded, which the leak report cannot tell apart.
# The loader's reader is checked for leaks in pixbuf_reader_test.
run() {
  if [ -n "$preload" ]; then
    LD_PRELOAD=$preload ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0 "$@"
  else
    "$@"
  fi
}

# The loader's exported surface: gdk-pixbuf's two entry points, nothing else.
exports=$(nm -D --defined-only "$loader" | awk '{ print $3 }' | sort | tr '\n' ' ')
[ "$exports" = "fill_info fill_vtable " ] || fail "the loader exports: $exports"

rm -rf "$work"
mkdir -p "$work/share/mime/packages"
cd "$work"

# Programs for another machine: each is called through a wrapper that runs it in the emulator,
# the command-line tools by name, first in PATH.
if [ -n "$emulator" ]; then
  mkdir emulated
  emulated() {  # emulated NAME PROGRAM: prints the wrapper's path
    printf '#!/bin/sh\nexec %s %q "$@"\n' "$emulator" "$2" >"emulated/$1"
    chmod +x "emulated/$1"
    echo "$work/emulated/$1"
  }
  rasconv=$(emulated rasconv "$rasconv")
  make_images=$(emulated make_pixbuf_images "$make_images")
  query_loaders=$(emulated gdk-pixbuf-query-loaders "$query_loaders")
  reftest=$(emulated pixbuf-reftest "$reftest")
  failtest=$(emulated pixbuf-fail "$failtest")
  for tool in gdk-pixbuf-thumbnailer gdk-pixbuf-pixdata; do
    emulated "$tool" "$programs/usr/bin/$tool" >/dev/null
  done
  PATH=$work/emulated:$PATH
fi

# The private cache: the system's loaders (PNG for the references and the thumbnails) and ours.
run "$query_loaders" "$system_loaders"/*.so "$loader" >loaders.cache
grep -q "\"$loader\"" loaders.cache || fail "gdk-pixbuf-query-loaders did not take the loader"
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache
# The MIME types as the package registers them, in a private database.
export XDG_DATA_HOME=$work/share XDG_DATA_DIRS=/usr/share
cp "$source_dir/pixbuf/razaz-izu.xml" share/mime/packages/
update-mime-database "$XDG_DATA_HOME/mime"
# The database holds what the package registers: *.ras and *.sun, the magic number at 50, and
# image/x-cmu-raster as a kind of image/x-sun-raster.
mime=$XDG_DATA_HOME/mime
grep -qx '50:image/x-cmu-raster:\*\.ras' "$mime/globs2" &&
  grep -qx '50:image/x-sun-raster:\*\.sun' "$mime/globs2" &&
  grep -qx 'image/x-cmu-raster image/x-sun-raster' "$mime/subclasses" &&
  grep -qa '^\[50:image/x-sun-raster\]' "$mime/magic" &&
  od -An -tx1 "$mime/magic" | tr -d ' \n' | grep -q 3e303d000459a66a95 ||
  fail "the MIME database made from razaz-izu.xml"

# The files and their references.
"$make_images" images
shopt -s nullglob
refs=(images/reftest/*.ras images/reftest/*.sun)
fails=(images/fail/*.ras images/fail/*.sun)
[ ${#refs[@]} -gt 20 ] && [ ${#fails[@]} -gt 15 ] || fail "too few test images"
for f in "${refs[@]}"; do
  "$rasconv" -q "$f" "$f.ref.png" || fail "rasconv could not convert $f"
done

# A GLib test program's report: every case ran (none skipped) and passed, each file once per
# test path (Debian's pixbuf-fail feeds every file in tiny writes, then in one huge write).
check_tap() {
  local name=$1 files=$2 log=$3
  local passed skipped paths
  passed=$(grep -c '^ok ' "$log" || true)
  skipped=$(grep -c '# SKIP' "$log" || true)
  paths=$(sed -nE 's|^ok [0-9]+ (/pixbuf/[^/]+)/.*|\1|p' "$log" | sort -u | tr '\n' ' ')
  if grep -q '^not ok' "$log" || [ "$skipped" -ne 0 ] || [ "$passed" -eq 0 ] ||
    [ $((passed % files)) -ne 0 ]; then
    cat "$log"
    fail "$name: $passed passed for $files files, $skipped skipped"
  fi
  echo "$name: $files files pass, $passed cases ($paths)"
}

run "$reftest" images/reftest >reftest.log 2>&1 || { cat reftest.log; fail pixbuf-reftest; }
check_tap pixbuf-reftest ${#refs[@]} reftest.log
run "$failtest" images/fail >fail.log 2>&1 || { cat fail.log; fail pixbuf-fail; }
check_tap pixbuf-fail ${#fails[@]} fail.log

# In one write (gdk_pixbuf_new_from_file reads 64 KiB at a time): each fails, and the loader is
# the one that says why.
for f in "${fails[@]}"; do
  if run gdk-pixbuf-pixdata "$f" out.pixdata 2>pixdata.err; then
    fail "gdk-pixbuf-pixdata converted $f"
  fi
  grep -q 'Sun Raster' pixdata.err || { cat pixdata.err; fail "$f: not refused by the loader"; }
done
echo "gdk-pixbuf-pixdata: ${#fails[@]} fail files refused in one write"
run gdk-pixbuf-pixdata "$source_dir/examples/sunset.ras" sunset.pixdata
[ "$(head -c 4 sunset.pixdata)" = GdkP ] || fail "gdk-pixbuf-pixdata wrote no pixdata"

[ -n "$preload" ] && exit 0

# Bytes changed at random (a fixed seed, so a failure can be repeated): a crash or a GLib
# warning (fatal in this program) fails it. Not under the emulator: the program bounds its
# memory with an address-space limit, which qemu-user does not apply to the emulated program,
# so gdk-pixbuf's own loaders, given its own modified images, take all the machine's memory.
if [ -z "$emulator" ]; then
  # The program changes the files under $G_TEST_SRCDIR/test-images (its folders
  # randomly-modified and fail), not files named on its command line: that folder holds the
  # project's files alone. Its changes follow the seed: a few fixed seeds, so that a failure
  # repeats (the seed is in random.log).
  mkdir -p random/test-images/randomly-modified random/test-images/fail
  cp "$source_dir/examples/sunset.ras" images/reftest/*.ras random/test-images/randomly-modified/
  cp images/fail/* random/test-images/fail/
  for seed in R02S00000000000000000000000000000001 R02S000000000000000000000000000000a5 \
    R02S00000000000000000000000000001559 R02S0000000000000000000000000000beef; do
    (cd random && G_TEST_SRCDIR=$PWD "$randomly" --seed="$seed" >../random.log 2>&1) ||
      { cat random.log; fail "pixbuf-randomly-modified (seed $seed)"; }
    grep -q "^ok .*/sunset.ras" random.log ||
      { cat random.log; fail "pixbuf-randomly-modified did not change the project's files"; }
  done
  echo "pixbuf-randomly-modified: passed"
fi

# Thumbnails as a file manager asks for them, at the image's own size (its longer side), so
# they must equal rasconv's pixels.
thumb() {
  gdk-pixbuf-thumbnailer -s "$4" "$1" "$2" || fail "gdk-pixbuf-thumbnailer failed on $1"
  cmp -s <(pngtopnm "$2" | ppmtoppm) <(pngtopnm "$3" | ppmtoppm) ||
    fail "thumbnail of $1 differs from rasconv's PNG"
}
"$rasconv" -q "$source_dir/examples/sunset.ras" sunset.png
thumb "$source_dir/examples/sunset.ras" sunset-thumb.png sunset.png 192
thumb images/reftest/depth24-w7-plain.sun sun-thumb.png images/reftest/depth24-w7-plain.sun.ref.png 7
echo "gdk-pixbuf-thumbnailer: .ras and .sun thumbnails equal rasconv's pixels"
