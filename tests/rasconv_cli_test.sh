#!/usr/bin/env bash
# rasconv as a user meets it: output kinds, many files, pipes and options, --info and --trace,
# exit statuses, and nothing lost or left behind (interruptions, cut files, odd inputs and
# outputs). Cases are tables where several share one shape.
#   rasconv_cli_test.sh RASCONV EXAMPLE.ras [png|nopng] [MANPAGE]
# RASCONV may be a command with an emulator in front of it ("qemu-aarch64 -L ... rasconv").
set -uo pipefail
rasconv=${1:?}
example=${2:?}
png=${3:-png}  # nopng: this rasconv was built without PNG support (a cross build)
manpage=${4:-}
binary=${rasconv##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $name"; failed=$((failed + 1)); fi
}
status_of() { "$@" >/dev/null 2>&1; echo $?; }
bytes_at() { od -An -tu1 -j "$2" -N "$3" "$1" | xargs; }  # bytes_at FILE OFFSET COUNT

# mk OUT WIDTH HEIGHT DEPTH TYPE MAP DATA: a Sun Raster file; MAP and DATA are Python bytes
# expressions (the map's length becomes maplength).
mk() {
  python3 - "$@" <<'PY'
import struct, sys
out, w, h, d, t, m, data = sys.argv[1:8]
m, data = eval(m), eval(data)
with open(out, "wb") as f:
    f.write(struct.pack(">8I", 0x59A66A95, int(w), int(h), int(d), 0, int(t), 1 if m else 0, len(m)))
    f.write(m + data)
PY
}

# The small example: 3 x 2, depth 8, a two-entry colour map, rows 01 00 01 pad, 00 01 01 pad.
mk "$work/small.ras" 3 2 8 1 "bytes([10,20,30,40,50,60])" "bytes([1,0,1,0, 0,1,1,0])"
ppm_pixels="20 40 60 10 30 50 20 40 60 10 30 50 20 40 60 20 40 60"

if [ "$png" = png ]; then
  ext=png
  check "converts the example to PNG" test "$(status_of $rasconv "$example" "$work/ex.png")" = 0
  check "the PNG is a PNG" test "$(head -c 8 "$work/ex.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a
else
  ext=pnm
  check "PNG refused without PNG support" test "$(status_of $rasconv "$example" "$work/ex.png")" = 5
  check "converts the example to PNM" test "$(status_of $rasconv "$example" "$work/ex.pnm")" = 0
fi
check "writes PPM" test "$(status_of $rasconv "$work/small.ras" "$work/small.ppm")" = 0
check "PPM pixels from the palette" test "$(tail -c 18 "$work/small.ppm" | od -An -tu1 | xargs)" = "$ppm_pixels"
check "the output has the usual mode for new files" \
  test "$(stat -c %a "$work/small.ppm")" = "$(printf '%o' $(( 0666 & ~$(umask) )))"
check "- writes PNM to standard output" test "$($rasconv "$work/small.ras" - | head -c 2)" = P6
check "--stop-every 1 gives the same file" \
  bash -c "$rasconv --stop-every 1 '$example' '$work/ex1.$ext' && cmp -s '$work/ex.$ext' '$work/ex1.$ext'"
check "--null decodes" test "$(status_of $rasconv --null "$example")" = 0

# ---- The image's own kind ---------------------------------------------------------------------
ramp16='bytes([i*17 for i in range(16)])*3'
ramp256='bytes(range(256))*3'
colours256='bytes(range(256)) + bytes(255-i for i in range(256)) + bytes(256)'
# name | width height depth type | map | data | PNG bit depth and colour type | netpbm start
kinds=(
  "256 colours|4 2 8 1|$colours256|bytes(8)|8 3|P6"
  "two colours and black added|4 2 8 1|bytes([255,0, 0,255, 0,0])|bytes(8)|2 3|P6"
  "four colours with black|4 2 8 1|bytes([0,255,0,9, 0,0,255,9, 0,0,0,9])|bytes(8)|2 3|P6"
  "bilevel|9 2 1 1|b''|bytes(4)|1 0|P4"
  "depth 8 without a map|4 2 8 1|b''|bytes(8)|8 0|P5"
  "24-bit of many colours|300 1 24 1|b''|b''.join(bytes([i % 256, i // 256, 9]) for i in range(300))|8 2|P6"
  "24-bit of three colours|3 2 24 1|b''|bytes([0,0,255, 0,255,0, 255,0,0, 0]) * 2|2 3|P6"
  "24-bit of black and white|2 2 24 1|b''|bytes([0,0,0, 255,255,255]) * 2|1 0|P6"
  "16-level grey ramp|4 2 4 1|$ramp16|bytes(4)|4 0|P5"
  "256-level grey ramp|4 2 8 1|$ramp256|bytes(8)|8 0|P5"
  "black and white map|9 2 1 1|bytes([0,255, 0,255, 0,255])|bytes(4)|1 0|P5"
)
for k in "${kinds[@]}"; do
  IFS='|' read -r name geometry map data want_png want_pnm <<<"$k"
  mk "$work/kind.ras" $geometry "$map" "$data"
  if [ "$png" = png ]; then
    $rasconv "$work/kind.ras" "$work/kind.png" 2>/dev/null
    check "PNG kind: $name" test "$(bytes_at "$work/kind.png" 24 2)" = "$want_png"
  fi
  $rasconv "$work/kind.ras" "$work/kind.pnm" 2>/dev/null
  check "PNM kind: $name" test "$(head -c 2 "$work/kind.pnm")" = "$want_pnm"
done
mk "$work/grey.ras" 4 2 8 1 "b''" "bytes(8)"

# Grey from colour is its luma, as ppmtopgm makes it; bilevel is black below half brightness.
# name | width height depth type | map | data | output | its pixel bytes
reductions=(
  "24-bit to .pgm by luma|3 1 24 1|b''|bytes([0,0,255, 0,255,0, 255,0,0, 0])|pgm|77 149 29"
  "colour map to .pgm by luma|3 1 8 1|bytes([255,0,0, 0,255,0, 0,0,255])|bytes([0,1,2,0])|pgm|77 149 29"
  "grey to .pbm at half brightness|9 1 8 1|b''|bytes([0,127,128,255,0,0,0,0,255,0])|pbm|207 0"
  "24-bit to .pbm at half brightness|2 1 24 3|b''|bytes([127,127,127, 128,128,128])|pbm|128"
  "colour map to .pbm at half brightness|2 1 8 1|bytes([0,255, 0,255, 255,255])|bytes([0,1])|pbm|128"
)
for r in "${reductions[@]}"; do
  IFS='|' read -r name geometry map data kind want <<<"$r"
  mk "$work/reduce.ras" $geometry "$map" "$data"
  $rasconv "$work/reduce.ras" "$work/reduce.$kind"
  check "$name: exit 0" test $? = 0
  check "$name: the pixels" test "$(tail -c $(wc -w <<<"$want") "$work/reduce.$kind" | od -An -tu1 | xargs)" = "$want"
done
if command -v ppmtopgm >/dev/null; then
  mk "$work/spread.ras" 64 64 24 1 "b''" "bytes((i * 37 + (i >> 3) * 11) % 256 for i in range(64 * 64 * 3))"
  $rasconv "$work/spread.ras" "$work/spread.ppm" && $rasconv "$work/spread.ras" "$work/spread.pgm"
  check ".pgm is ppmtopgm's grey of the colours" cmp -s <(ppmtopgm "$work/spread.ppm") "$work/spread.pgm"
fi
check ".ppm forces colour" test "$($rasconv "$work/grey.ras" - --format ppm | head -c 2)" = P6
check ".pam keeps grey" grep -q "TUPLTYPE GRAYSCALE" <($rasconv "$work/grey.ras" --format pam -)

# ---- PNG settings -------------------------------------------------------------------------------
if [ "$png" = png ]; then
  $rasconv -j 1 "$example" "$work/j1.png" && $rasconv -j 8 "$example" "$work/j8.png"
  check "the same PNG whatever the number of threads" cmp -s "$work/j1.png" "$work/j8.png"
  $rasconv --level=0 "$example" "$work/l0.png" && $rasconv -l9 "$example" "$work/l9.png"
  check "--level 0 stores, --level 9 compresses" \
    test "$(stat -c %s "$work/l0.png")" -gt "$(( $(stat -c %s "$work/l9.png") * 2 ))"
  $rasconv --best -j 3 "$example" "$work/best.png"
  check "--best is --level 9, on any number of threads" cmp -s "$work/best.png" "$work/l9.png"
  filters() {  # the filter type of every row of a PNG
    python3 - "$1" <<'PY'
import struct, sys, zlib
d = open(sys.argv[1], "rb").read()
i, idat = 8, b""
while i < len(d):
    n, t = struct.unpack(">I4s", d[i:i + 8])
    if t == b"IHDR": w, h, bits, ctype = struct.unpack(">IIBB", d[i + 8:i + 18])
    if t == b"IDAT": idat += d[i + 8:i + 8 + n]
    i += 12 + n
raw = zlib.decompress(idat)
stride = len(raw) // h
print(" ".join(sorted(set(str(raw[r * stride]) for r in range(h)))))
PY
  }
  for f in "none 0" "sub 1" "up 2" "average 3" "paeth 4"; do
    set -- $f
    $rasconv --png-filter "$1" "$example" "$work/f.png"
    check "--png-filter $1 filters every row with type $2" test "$(filters "$work/f.png")" = "$2"
  done
  check "unknown PNG filter" test "$(status_of $rasconv --png-filter=best "$example" "$work/f.png")" = 2
  check "level out of range" test "$(status_of $rasconv -l 10 "$example" "$work/f.png")" = 2
  check "jobs 0" test "$(status_of $rasconv -j 0 "$example" "$work/f.png")" = 2
fi

# ---- Many files ---------------------------------------------------------------------------------
printf 'GIF89a not a raster at all, but long enough to fill a header' >"$work/not.ras"
head -c 42 "$work/small.ras" >"$work/cut.ras"
mkdir -p "$work/many"
err=$($rasconv -o "$work/many" "$work/small.ras" "$work/not.ras" "$work/cut.ras" 2>&1 >/dev/null)
status=$?
check "many files: exit status is the worst one" test "$status" = 4
check "many files: the good ones converted, named after their input" \
  test -s "$work/many/small.$ext" -a -s "$work/many/cut.$ext"
check "many files: the bad one is one line of error" test "$(grep -c 'not.ras' <<<"$err")" = 1
check "many files: nothing for the bad one" test ! -e "$work/many/not.$ext"
mkdir -p "$work/many2"
$rasconv --format ppm "$work/small.ras" "$work/grey.ras" "$work/many2" 2>/dev/null
check "many files: --format with a directory last" test -s "$work/many2/small.ppm" -a -s "$work/many2/grey.ppm"

# ---- Pipes and habits ---------------------------------------------------------------------------
check "- reads standard input" \
  test "$($rasconv - - --format ppm <"$work/small.ras" | tail -c 18 | od -An -tu1 | xargs)" = "$ppm_pixels"
check "standard input through a pipe" \
  test "$(cat "$work/small.ras" | $rasconv - "$work/pipe.ppm" && tail -c 18 "$work/pipe.ppm" | od -An -tu1 | xargs)" = "$ppm_pixels"
if [ "$png" = png ]; then
  check "--format png - writes PNG to standard output" \
    test "$($rasconv --format png "$work/small.ras" - | head -c 4 | tail -c 3)" = PNG
fi
check "--opt=value" test "$(status_of $rasconv --stop-every=1 "$work/small.ras" "$work/o1.ppm")" = 0
check "clustered short options" test "$(status_of $rasconv -qj2 "$work/small.ras" "$work/o2.ppm")" = 0
cp "$work/small.ras" "$work/-dash.ras"
check "-- ends the options" bash -c "cd '$work' && $rasconv -- -dash.ras dash.ppm && test -s dash.ppm"
check "extensions in any letter case" \
  bash -c "$rasconv '$work/small.ras' '$work/UPPER.PPM' && test \"\$(head -c 2 '$work/UPPER.PPM')\" = P6"
check "-q: no warnings" test -z "$($rasconv -q "$work/cut.ras" "$work/q.ppm" 2>&1)"
check "--no-progress" test "$(status_of $rasconv --no-progress "$work/small.ras" "$work/np.ppm")" = 0
if command -v script >/dev/null; then  # a terminal for standard error
  shown=$(script -qec "$rasconv -o '$work/tty' '$work/small.ras' '$example'" /dev/null)
  check "the progress display counts files" grep -q "\[2/2\] sunset.ras" <<<"$shown"
  check "the progress display counts rows" grep -q "100%" <<<"$shown"
  for quiet in -q --no-progress; do
    shown=$(script -qec "$rasconv $quiet -o '$work/tty' '$work/small.ras' '$example'" /dev/null)
    check "$quiet: no progress display" bash -c "! grep -q '%' <<<\"\$1\"" _ "$shown"
  done
fi
version=$($rasconv -V)
check "-V names rasconv's version" grep -q "^rasconv [0-9]" <<<"$version"
check "-V names the module's build date and time" \
  grep -Eq "built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}" <<<"$version"
usage=$($rasconv --bogus a b 2>&1)
check "a usage error prints the error and a one-line hint" test "$(wc -l <<<"$usage")" = 2
if [ -n "$manpage" ]; then
  for opt in $($rasconv --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    check "the man page describes $opt" grep -qF -- "$(sed 's/-/\\-/g' <<<"$opt")" "$manpage"
  done
fi

info=$($rasconv --info "$work/small.ras")
check "--info shows the geometry" grep -q "rowBytes   4" <<<"$info"
check "--info shows the palette size" grep -q "palette    2 entries" <<<"$info"
check "--info shows the rows" grep -q "^rows       2$" <<<"$info"
check "--info says a file is cut short" \
  grep -q "^rows       1 whole of 2: the file is cut short" <<<"$($rasconv --info "$work/cut.ras" 2>/dev/null)"
trace=$($rasconv --trace "$work/small.ras")
check "--trace shows the section's reads" grep -q "^Read 32 -> 32$" <<<"$trace"
check "--trace shows each scan line" test "$(grep -c '^SOScanLine' <<<"$trace")" = 2
check "--trace shows the memory calls" grep -q "^SYSNativeAlloc 136 " <<<"$trace"
check "the magic is checked before the module sees the file" \
  bash -c "! $rasconv --trace '$work/not.ras' 2>/dev/null | grep -q VwStreamOpen"

# ---- Errors: usage 2, unreadable or unsupported input 3, truncated 4, unwritable output 5 ----------
mk "$work/d32.ras" 3 2 32 1 "b''" "bytes(24)"
mk "$work/d16.ras" 3 2 16 1 "b''" "bytes(16)"
mk "$work/w0.ras" 0 2 8 1 "b''" "bytes(8)"
mk "$work/dep0.ras" 4 2 0 1 "b''" "bytes(8)"
mk "$work/wide.ras" 70000 1 8 1 "b''" "bytes(70000)"
mk "$work/tall.ras" 1 4294967295 1 1 "b''" "bytes(16)"
head -c 20 "$work/small.ras" >"$work/head20.ras"
head -c 35 "$work/small.ras" >"$work/map.ras"
# name | expected status | arguments | what the one line of error says
errors=(
  "no arguments|2|"
  "unknown option|2|--bogus a b"
  "unknown output kind|2|$work/small.ras $work/x.gif"
  "empty output name|2|$work/small.ras ''"
  "a directory as input|3|$work $work/x.ppm|a directory"
  "missing input|3|$work/none.ras $work/x.ppm"
  "not Sun Raster|3|$work/not.ras $work/x.ppm|not a Sun Raster file"
  "header cut short|3|$work/head20.ras $work/x.ppm|header cut short"
  "colour map cut short|3|$work/map.ras $work/x.ppm|colour map cut short"
  "depth 32 unsupported|3|$work/d32.ras $work/x.ppm|unsupported depth 32"
  "depth 16 unsupported|3|$work/d16.ras $work/x.ppm|unsupported depth 16"
  "width 0|3|$work/w0.ras $work/x.ppm|unusable header: width 0"
  "depth 0|3|$work/dep0.ras $work/x.ppm|unusable header: depth 0"
  "a row past the module's limit|3|$work/wide.ras $work/x.ppm|more than the module's limit"
  "height 0xFFFFFFFF in 48 bytes|4|$work/tall.ras $work/x.pbm|declares 4294967295 rows"
  "--null with a second operand|2|--null $work/small.ras $work/small.ras"
  "unwritable output|5|$work/small.ras /nonexistent/dir/x.ppm"
  "the output is the input|2|--format ppm $work/small.ras $work/small.ras|is the input"
  "--info on an unsupported depth|3|--info $work/d32.ras|unsupported depth 32"
  "--info on a cut file|4|--info $work/cut.ras|is truncated: 1 whole rows of 2"
)
for e in "${errors[@]}"; do
  IFS='|' read -r name want args says <<<"$e"
  err=$(eval timeout 20 $rasconv $args 2>&1 >/dev/null)
  got=$?
  check "$name: exit $want" test "$got" = "$want"
  [ "$want" != 2 ] && check "$name: one line of error" test "$(wc -l <<<"$err")" = 1
  [ -n "$says" ] && check "$name: says so" grep -qF "$says" <<<"$err"
  case $name in *"cut short"*) ;; *)
    check "$name: no 'cut short'" bash -c "! grep -q 'cut short' <<<\"\$1\"" _ "$err" ;;
  esac
done
check "the input survives being named as output" cmp -s "$work/small.ras" <(mk /dev/stdout 3 2 8 1 "bytes([10,20,30,40,50,60])" "bytes([1,0,1,0, 0,1,1,0])")
check "no half-written output after an error" test ! -e "$work/x.ppm" -a ! -e "$work/x.pbm"
check "no temporary files left" test -z "$(ls -a "$work" | grep -E '\.[A-Za-z0-9]{6}$')"

# Cut files: a cut row is reported (exit 4) and its missing part is blank, not the row above.
# name | type | data
cuts=(
  "plain, inside the last row|1|bytes([1,2,3,4, 5,6])"
  "byte-run, inside the last row|2|bytes([1,2,3,4, 5,6])"
  "byte-run, a run then a cut row|2|bytes([0x80,3,1, 5,6])"
  "byte-run, cut inside an escape|2|bytes([0x80,3,1, 5,6, 0x80,2])"
)
for c in "${cuts[@]}"; do
  IFS='|' read -r name type data <<<"$c"
  mk "$work/cutrow.ras" 4 2 8 "$type" "b''" "$data"
  check "$name: exit 4" test "$(status_of $rasconv "$work/cutrow.ras" "$work/cutrow.pgm")" = 4
  check "$name: the missing part is blank" test "$(tail -c 4 "$work/cutrow.pgm" | od -An -tu1 | xargs)" = "5 6 0 0"
done
mk "$work/cut3.ras" 4 3 8 1 "b''" "bytes([0x11]*4 + [0x22]*4 + [0x33]*2)"
check "a row cut after two of its bytes ends blank" \
  test "$(status_of $rasconv "$work/cut3.ras" "$work/cut3.pgm")/$(tail -c 4 "$work/cut3.pgm" | od -An -tu1 | xargs)" = "4/51 51 0 0"
mk "$work/cut24.ras" 2 2 24 1 "b''" "bytes(range(1, 11))"
check "a cut 24-bit row ends blank" \
  test "$(status_of $rasconv "$work/cut24.ras" "$work/cut24.ppm")/$(tail -c 3 "$work/cut24.ppm" | od -An -tu1 | xargs)" = "4/0 0 10"
if [ "$png" = png ]; then
  check "a cut 24-bit image of few colours converts to PNG" test "$(status_of $rasconv "$work/cut24.ras" "$work/cut24.png")" = 4
fi
# Width 1, height 2, depth 8, the last row's pad byte missing: that row's pixel arrived.
printf '\x59\xa6\x6a\x95\0\0\0\x01\0\0\0\x02\0\0\0\x08\0\0\0\x04\0\0\0\x01\0\0\0\0\0\0\0\0\x11\0\x22' >"$work/pad.ras"
check "a row without its pad byte keeps its pixel" \
  test "$(status_of $rasconv -f ppm "$work/pad.ras" "$work/pad.ppm")/$(tail -c 6 "$work/pad.ppm" | od -An -tu1 | xargs)" = "4/17 17 17 34 34 34"
check "a truncated file still writes its rows" test "$(status_of $rasconv "$work/cut.ras" "$work/cut.ppm")" = 4 -a -s "$work/cut.ppm"
{ cat "$work/small.ras"; printf '\x01\x01\x01\x00'; } >"$work/long.ras"
check "extra rows are ignored with a warning" \
  bash -c "$rasconv '$work/long.ras' '$work/long.ppm' 2>&1 | grep -q 'more than its height'"
mk "$work/type5.ras" 3 2 8 5 "bytes([10,20,30,40,50,60])" "bytes([1,0,1,0, 0,1,1,0])"
err=$($rasconv "$work/type5.ras" "$work/type5.ppm" 2>&1)
check "type 5 is converted (exit 0)" test $? = 0
check "type 5 is converted with a warning" grep -q "type 5" <<<"$err"

# Odd inputs.
mkfifo "$work/fifo"
check "a FIFO is refused without blocking" test "$(status_of timeout 10 $rasconv "$work/fifo" "$work/x.ppm")" = 3
mk "$work/huge.ras" 4 2 8 1 "b''" "bytes(8)"
truncate -s $(( (4 << 30) + 64 )) "$work/huge.ras"
err=$(timeout 20 $rasconv --stop-every 1000 "$work/huge.ras" "$work/x.ppm" 2>&1)
check "above 4 GiB with --stop-every: refused (exit 3)" test $? = 3
check "above 4 GiB with --stop-every: says why" grep -q "4 GiB" <<<"$err"
rm -f "$work/huge.ras"

# Odd outputs.
: >"$work/target.ppm"
ln -s target.ppm "$work/link.ppm"
$rasconv "$work/small.ras" "$work/link.ppm"
check "a symbolic link as output stays a link" test -L "$work/link.ppm"
check "a symbolic link as output writes its target" test "$(head -c 2 "$work/target.ppm")" = P6
chmod 640 "$work/target.ppm"
$rasconv "$work/small.ras" "$work/target.ppm"
check "an existing output keeps its mode" test "$(stat -c %a "$work/target.ppm")" = 640
long=$work/$(printf 'n%.0s' $(seq 1 250)).ppm
check "a 254-character output name" test "$(status_of $rasconv "$work/small.ras" "$long")" = 0 -a -s "$long"

# Files around a conversion: no file is lost or replaced that was not named as an output. Each
# case runs in a fresh folder $o (devices made there with mknod, never a system node), with
# standard output in $o/stdout and standard error in $o/stderr; a case that cannot be set up
# here (mknod or chown refused) is skipped.
o=$work/o
s=$work/small.ras
old() { printf 'old' >"$1"; }
mk "$work/wide24.ras" 512 200 24 1 "b''" "bytes(512 * 200 * 3)"  # a PPM beyond one write block
# name | setup | arguments | exit status | check afterwards | what the error says
files=(
  "a character device is written, not replaced|mknod $o/null c 1 3|-f ppm $s $o/null|0|test -c $o/null|"
  "a FIFO is written, not replaced|mkfifo $o/p.ppm && { timeout 20 cat $o/p.ppm >$o/read & reader=\$!; }|$s $o/p.ppm|0|wait \$reader && test -p $o/p.ppm && test \"\$(head -c 2 $o/read)\" = P6|"
  "/dev/stdout is standard output|:|-f ppm $s /dev/stdout|0|test \"\$(head -c 2 $o/stdout)\" = P6|"
  "a socket is refused|python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"$o/sock\")'|-f ppm $s $o/sock|5|test -S $o/sock|is a socket"
  "a full device says why|mknod $o/full c 1 7|-f ppm $s $o/full|5|test -c $o/full|No space left on device"
  "a full device, many writes, says why|mknod $o/full c 1 7|-f ppm $work/wide24.ras $o/full|5|:|No space left on device"
  "past the file-size limit: EFBIG, not a signal|:|ulimit -f 100; -f ppm $work/wide24.ras $o/x.ppm|5|test \"\$(echo \$(ls $o))\" = \"stderr stdout\"|File too large"
  "a closed standard output is not the spool|:|- - --format ppm <$s >&-|5|:|cannot write standard output: Bad file descriptor"
  "a closed standard input reads as empty|:|- $o/x.ppm <&-|3|test ! -e $o/x.ppm|not a Sun Raster file"
  "a closed standard error does not become the output|:|$work/cut.ras $o/x.ppm 2>&-|4|cmp -s $o/x.ppm $work/cut.ppm|"
  "two inputs to one output are refused|mkdir $o/d1 $o/d2 && cp $s $o/d1/x.ras && cp $s $o/d2/x.ras|$o/d1/x.ras $o/d2/x.ras -o $o/out|2|test ! -e $o/out/x.$ext|$o/d1/x.ras and $o/d2/x.ras would both be written to $o/out/x.$ext"
  "an output that is another input is refused|mkdir $o/coll && cp $s $o/a.ras && cp $s $o/coll/a.$ext|$o/a.ras $o/coll/a.$ext -o $o/coll|2|cmp -s $s $o/coll/a.$ext|$o/coll/a.$ext, the output of $o/a.ras, is the input $o/coll/a.$ext"
  "an output hard-linked to the input is refused|ln $s $o/hard.ppm|$s $o/hard.ppm|2|cmp -s $s $o/hard.ppm|is the input"
  "an output linked to the input is refused|ln -s $s $o/soft.ppm|$o/soft.ppm $o/soft.ppm|2|cmp -s $s $o/soft.ppm|is the input"
  "-o into a missing folder's folder: exit 5 with the reason|:|$s -o $o/none/sub|5|:|No such file or directory"
  "-o into a file: exit 5 with the reason|old $o/file|$s -o $o/file/sub|5|test \"\$(cat $o/file)\" = old|Not a directory"
  "-o - is refused|:|$s -o -|2|test ! -e ./-|not -"
  "an existing folder as OUT|mkdir $o/dir|$s $o/dir/|0|test -s $o/dir/small.$ext|"
  "a replaced output keeps its mode less set-id bits|old $o/t.ppm && chmod 6750 $o/t.ppm|$s $o/t.ppm|0|test \"\$(stat -c %a $o/t.ppm)\" = 750|"
  "a replaced output keeps its owner and group|old $o/t.ppm && chown nobody:nogroup $o/t.ppm|$s $o/t.ppm|0|test \"\$(stat -c %U:%G $o/t.ppm)\" = nobody:nogroup|"
  "a hard link keeps the replaced content|old $o/t.ppm && ln $o/t.ppm $o/link|$s $o/t.ppm|0|test \"\$(cat $o/link)\" = old -a \"\$(head -c 2 $o/t.ppm)\" = P6|"
  # Standard output or /dev/fd/N open on the input file itself: refused before anything is
  # written (a large input too, which would be overwritten before its end is read).
  "standard output appended to the input is refused|cp $s $o/a.ras|-f ppm $o/a.ras - >>$o/a.ras|2|cmp -s $s $o/a.ras|standard output is the input itself"
  "standard output opened on the input is refused|cp $work/wide24.ras $o/b.ras|-f ppm $o/b.ras - 1<>$o/b.ras|2|cmp -s $work/wide24.ras $o/b.ras|standard output is the input itself"
  "/dev/fd/N opened on the input is refused|cp $work/wide24.ras $o/b.ras|-f ppm $o/b.ras /dev/fd/3 3<>$o/b.ras|2|cmp -s $work/wide24.ras $o/b.ras|/dev/fd/3 is the input itself"
  "/dev/stdout opened on the input is refused|cp $s $o/b.ras|-f ppm $o/b.ras /dev/stdout 1<>$o/b.ras|2|cmp -s $s $o/b.ras|/dev/stdout is the input itself"
  "standard input and output on one file are refused|cp $work/wide24.ras $o/b.ras|-f ppm - - <$o/b.ras 1<>$o/b.ras|2|cmp -s $work/wide24.ras $o/b.ras|standard output is the input itself"
  # Standard error closed at start-up: an image for it fails as one for a closed standard
  # output does (the message itself has nowhere to go).
  "/dev/stderr closed is not written|:|-f ppm $s /dev/stderr 2>&-|5|:|"
  "/dev/fd/2 closed is not written|:|-f ppm $s /dev/fd/2 2>&-|5|:|"
  # Text on standard output (--help, --version, --info, --trace) that cannot be written.
  "--help on a full device|mknod $o/full c 1 7|--help >$o/full|5|:|cannot write standard output: No space left on device"
  "--version on a full device|mknod $o/full c 1 7|--version >$o/full|5|:|cannot write standard output: No space left on device"
  "--info on a full device|mknod $o/full c 1 7|--info $s >$o/full|5|:|cannot write standard output: No space left on device"
  "--trace on a full device|mknod $o/full c 1 7|--trace $s >$o/full|5|:|cannot write standard output: No space left on device"
  "--trace with an output file, on a full device|mknod $o/full c 1 7|--trace $s $o/x.ppm >$o/full|5|:|cannot write standard output: No space left on device"
  "--help with standard output closed|:|--help >&-|5|:|cannot write standard output: Bad file descriptor"
  "--version with standard output closed|:|--version >&-|5|:|cannot write standard output: Bad file descriptor"
  "--info with standard output closed|:|--info $s >&-|5|:|cannot write standard output: Bad file descriptor"
  "--trace with standard output closed|:|--trace $s >&-|5|:|cannot write standard output: Bad file descriptor"
  # Standard input that cannot be copied to its temporary file: one reason, said once.
  "a standard input too large to copy|:|ulimit -f 1; - $o/x.ppm <$work/wide24.ras|3|test ! -e $o/x.ppm|rasconv: cannot read standard input: cannot copy it to a temporary file: File too large"
  # Another user's symbolic link in a sticky, world-writable folder is not followed (the
  # kernel's rule for such links); the caller's own, or the folder owner's, is.
  "another user's link in a sticky folder is refused|sticky_folder && as_nobody ln -s $o/victim $o/shared/out.ppm|-f ppm $s $o/shared/out.ppm|5|test \"\$(cat $o/victim)\" = old -a -L $o/shared/out.ppm|Permission denied (another user's symbolic link in a sticky, world-writable folder)"
  "another user's link in a sticky folder, through a link|sticky_folder && as_nobody ln -s $o/victim $o/shared/out.ppm && ln -s $o/shared/out.ppm $o/mine.ppm|-f ppm $s $o/mine.ppm|5|test \"\$(cat $o/victim)\" = old|Permission denied ($o/shared/out.ppm, another user's symbolic link"
  "another user's link in a sticky folder, with -o|sticky_folder && as_nobody ln -s $o/victim $o/shared/small.ppm|-f ppm $s $work/grey.ras -o $o/shared|5|test \"\$(cat $o/victim)\" = old -a -s $o/shared/grey.ppm|cannot write $o/shared/small.ppm: Permission denied"
  "the caller's own link in a sticky folder is followed|sticky_folder && ln -s $o/victim $o/shared/out.ppm|-f ppm $s $o/shared/out.ppm|0|test \"\$(head -c 2 $o/victim)\" = P6|"
  "the folder owner's link in a sticky folder is followed|sticky_folder && chown nobody $o/shared && as_nobody ln -s $o/victim $o/shared/out.ppm|-f ppm $s $o/shared/out.ppm|0|test \"\$(head -c 2 $o/victim)\" = P6|"
  "another user's link in a folder that is not sticky is followed|two_users && mkdir -m 0777 $o/open && as_nobody ln -s $o/victim $o/open/out.ppm && old $o/victim|-f ppm $s $o/open/out.ppm|0|test \"\$(head -c 2 $o/victim)\" = P6|"
)
# A second user for the cases above: nobody, through setpriv (root only; skipped otherwise).
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
two_users() { [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && chmod 0711 "$work"; }
sticky_folder() {  # $o/shared, sticky and world-writable, and $o/victim, a file of the caller's
  two_users && mkdir -m 1777 "$o/shared" && old "$o/victim"
}
$rasconv "$work/cut.ras" "$work/cut.ppm" 2>/dev/null
for f in "${files[@]}"; do
  IFS='|' read -r name setup args want after says <<<"$f"
  rm -rf "$o" && mkdir "$o"
  if ! eval "$setup" 2>/dev/null; then echo "skipped: $name (cannot set it up here)"; continue; fi
  # "LIMITS; ARGUMENTS": limits set in the case's own shell first.
  pre=:; case $args in *"; "*) pre=${args%%; *}; args=${args#*; } ;; esac
  ( eval "$pre"; eval "timeout 20 $rasconv $args" ) >"$o/stdout" 2>"$o/stderr"
  got=$?
  check "$name: exit $want" test "$got" = "$want"
  check "$name: afterwards" eval "$after"
  [ -n "$says" ] && check "$name: says so" grep -qF -- "$says" "$o/stderr"
done
rm -rf "$o" "$work/wide24.ras"

# Interruptions remove the temporary output. The input is large and sparse, so the conversion
# is still running when the signal comes.
mk "$work/big.ras" 8000 60000 24 1 "b''" "b''"
truncate -s $((32 + 8000 * 3 * 60000)) "$work/big.ras"
mkdir -p "$work/sig"
for s in INT TERM HUP PIPE QUIT USR1 BUS; do
  $rasconv -j 1 "$work/big.ras" "$work/sig/out.$ext" 2>/dev/null &
  pid=$!
  for _ in $(seq 1 500); do ls "$work/sig" | grep -q . && break; sleep 0.02; done
  kill -s "$s" "$pid"
  { wait "$pid"; } 2>/dev/null
  status=$?
  check "SIG$s ends the conversion by the signal" test "$status" = $((128 + $(kill -l "$s")))
  check "SIG$s leaves nothing behind" test -z "$(ls -A "$work/sig")"
  rm -f "$work/sig"/*
done
# An input cut while it is read is a read error, never SIGBUS; nothing is left behind.
$rasconv -j 1 "$work/big.ras" "$work/sig/out.$ext" 2>"$work/sig.err" &
pid=$!
for _ in $(seq 1 500); do ls "$work/sig" | grep -q . && break; sleep 0.02; done
truncate -s 1000000 "$work/big.ras"
{ wait "$pid"; } 2>/dev/null
check "an input cut while read: exit 4, not a signal" test $? = 4
check "an input cut while read: says so" grep -q "input changed or cut while being read" "$work/sig.err"
check "an input cut while read leaves nothing behind" test -z "$(ls -A "$work/sig")"
rm -f "$work/big.ras"

if [ "$png" = png ]; then
  mk "$work/rows.ras" 1 1000001 1 1 "b''" "b''"
  truncate -s $((32 + 2 * 1000001)) "$work/rows.ras"
  err=$($rasconv "$work/rows.ras" "$work/rows.png" 2>&1)
  check "a PNG of 1000001 rows is written" test $? = 0
  check "... with its height" test "$(od -An -tx1 -j 20 -N 4 "$work/rows.png" | tr -d ' ')" = 000f4241
  check "... and no messages" test -z "$err"
  mk "$work/rows.ras" 1 2147483648 1 1 "b''" "b''"
  truncate -s $((32 + 2 * 2147483648)) "$work/rows.ras"
  err=$(timeout 20 $rasconv "$work/rows.ras" "$work/rows2.png" 2>&1)
  check "2^31 rows are refused for PNG (exit 2)" test $? = 2
  check "2^31 rows: says why" grep -q "more than a PNG can hold" <<<"$err"
  rm -f "$work/rows.ras"
fi

check "rasconv is linked with full RELRO" \
  bash -c "readelf -d '$binary' | grep -Eq 'BIND_NOW|FLAGS.*NOW' && readelf -l '$binary' | grep -q GNU_RELRO"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
