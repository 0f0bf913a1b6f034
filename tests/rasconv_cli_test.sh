#!/usr/bin/env bash
# rasconv as a user meets it: outputs, --info, --trace, the exit statuses and the rule that an
# output file appears only complete.
#   rasconv_cli_test.sh RASCONV EXAMPLE.ras [png|nopng]
set -uo pipefail
rasconv=${1:?}
example=${2:?}
png=${3:-png}  # nopng: this rasconv was built without libpng (a cross build)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $name"; failed=$((failed + 1)); fi
}
status_of() { "$@" >/dev/null 2>&1; echo $?; }

# A Sun Raster header: width height depth type maplength, then raw bytes appended by the caller.
header() {
  printf '\x59\xa6\x6a\x95'
  for v in "$1" "$2" "$3" 0 "$4" 0 "$5"; do printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' \
    $((v >> 24 & 255)) $((v >> 16 & 255)) $((v >> 8 & 255)) $((v & 255)))"; done
}

# The small example: 3 x 2, depth 8, a two-entry colour map, rows 01 00 01 pad, 00 01 01 pad.
{ header 3 2 8 1 6; printf '\x0a\x14\x1e\x28\x32\x3c\x01\x00\x01\x00\x00\x01\x01\x00'; } >"$work/small.ras"

if [ "$png" = png ]; then
  ext=png
  check "converts the example to PNG" test "$(status_of $rasconv "$example" "$work/ex.png")" = 0
  check "the PNG is a PNG" test "$(head -c 8 "$work/ex.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a
else
  ext=pnm
  check "PNG refused without libpng" test "$(status_of $rasconv "$example" "$work/ex.png")" = 5
  check "converts the example to PNM" test "$(status_of $rasconv "$example" "$work/ex.pnm")" = 0
fi
check "writes PPM" test "$(status_of $rasconv "$work/small.ras" "$work/small.ppm")" = 0
check "PPM pixels from the palette" test "$(tail -c 18 "$work/small.ppm" | od -An -tu1 | xargs)" \
  = "20 40 60 10 30 50 20 40 60 10 30 50 20 40 60 20 40 60"
check "the output has the usual mode for new files" \
  test "$(stat -c %a "$work/small.ppm")" = "$(printf '%o' $(( 0666 & ~$(umask) )))"
check "- writes PNM to standard output" test "$($rasconv "$work/small.ras" - | head -c 2)" = P6
check "PAM output" test "$($rasconv "$work/small.ras" "$work/small.pam" && head -c 2 "$work/small.pam")" = P7
check "--stop-every 1 gives the same file" \
  bash -c "$rasconv --stop-every 1 '$example' '$work/ex1.$ext' && cmp -s '$work/ex.$ext' '$work/ex1.$ext'"
check "--null decodes" test "$(status_of $rasconv --null "$example")" = 0

info=$($rasconv --info "$work/small.ras")
check "--info shows the geometry" grep -q "rowBytes   4" <<<"$info"
check "--info shows the palette size" grep -q "palette    2 entries" <<<"$info"
trace=$($rasconv --trace "$work/small.ras")
check "--trace shows the section's reads" grep -q "^Read 32 -> 32$" <<<"$trace"
check "--trace shows each scan line" test "$(grep -c '^SOScanLine' <<<"$trace")" = 2
check "--trace shows the memory calls" grep -q "^SYSNativeAlloc 136 " <<<"$trace"

# Errors: usage 2, unreadable or unsupported input 3, truncated 4, unwritable output 5.
check "usage error" test "$(status_of $rasconv)" = 2
check "unknown option" test "$(status_of $rasconv --bogus a b)" = 2
check "unknown output kind" test "$(status_of $rasconv "$work/small.ras" "$work/x.gif")" = 2
check "a directory as input" test "$(status_of $rasconv "$work" "$work/x.png")" = 3
check "missing input" test "$(status_of $rasconv "$work/none.ras" "$work/x.png")" = 3
printf 'GIF89a not a raster at all, but long enough to fill a header' >"$work/not.ras"
check "not Sun Raster" test "$(status_of $rasconv "$work/not.ras" "$work/x.png")" = 3
err=$($rasconv "$work/not.ras" "$work/x.png" 2>&1)
check "one-line error" test "$(wc -l <<<"$err")" = 1
{ header 3 2 32 1 0; head -c 24 /dev/zero; } >"$work/d32.ras"
check "depth 32 unsupported" test "$(status_of $rasconv "$work/d32.ras" "$work/x.png")" = 3
{ header 3 2 16 1 0; head -c 16 /dev/zero; } >"$work/d16.ras"
check "depth 16 unsupported" test "$(status_of $rasconv "$work/d16.ras" "$work/x.png")" = 3
check "no half-written output after an error" test ! -e "$work/x.png"
check "no temporary files left" test -z "$(ls "$work" | grep XXXX; ls "$work" | grep '\.png\.')"
head -c 42 "$work/small.ras" >"$work/cut.ras"
check "truncated input exits 4" test "$(status_of $rasconv "$work/cut.ras" "$work/cut.ppm")" = 4
check "truncated input still writes its rows" test -s "$work/cut.ppm"
{ cat "$work/small.ras"; printf '\x01\x01\x01\x00'; } >"$work/long.ras"
check "extra rows are ignored with a warning" \
  bash -c "$rasconv '$work/long.ras' '$work/long.ppm' 2>&1 | grep -q 'more than its height'"
check "unwritable output exits 5" test "$(status_of $rasconv "$work/small.ras" /nonexistent/dir/x.png)" = 5

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
