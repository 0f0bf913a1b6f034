#!/bin/sh
# The module's machine code uses only what every machine of its kind has, and the run decoder's
# byte masks are the ones the build chose:
#   sse2      x86-64: SSE2 movemask present; nothing past SSE2 (no VEX or EVEX encodings, no
#             SSSE3 or SSE4 instructions)
#   neon      aarch64: an AArch64 file, NEON pairwise additions present
#   portable  neither the SSE2 movemask nor the NEON masks
# Usage: module_isa_test.sh OBJDUMP MODULE sse2|neon|portable
set -eu
objdump=$1 module=$2 expect=$3
code=$(mktemp)
trap 'rm -f "$code"' EXIT
"$objdump" -d --no-show-raw-insn "$module" > "$code"
fail() { echo "module_isa_test: $*"; exit 1; }
if [ "$expect" = portable ] && grep -q 'file format elf64-littleaarch64' "$code"; then
  ! grep -qE '[[:space:]]addp[[:space:]]+v[0-9]+\.16b' "$code" || fail "NEON byte masks in the portable build"
  echo "module_isa_test: portable as expected"
  exit 0
fi
case $expect in
  sse2|portable)
    grep -q 'file format elf64-x86-64' "$code" || fail "not an x86-64 file"
    if grep -nE '%[yz]mm|[[:space:]]v[a-z0-9]+[[:space:]].*%xmm' "$code" | head -5 | grep .; then
      fail "AVX code in the module"
    fi
    if grep -nE '[[:space:]](pshufb|palignr|ptest|pblend[a-z]*|pmin(sb|ud|uw|sd)|pmax(sb|ud|uw|sd)|pextr[bdq]|pinsr[bdq]|pcmp[eg][qt]q|pcmpgtq|pmov[sz]x[a-z]*|popcnt|lzcnt|movddup|movs[hl]dup|lddqu|hadd[a-z]*|hsub[a-z]*|round[ps][sd]|dpp[sd]|crc32[a-z]*|pabs[bwd]|psign[bwd]|pmulhrsw|pmaddubsw|phadd[a-z]*)[[:space:]]' "$code" | head -5 | grep .; then
      fail "instructions past SSE2 in the module"
    fi
    if [ "$expect" = sse2 ]; then
      grep -q 'pmovmskb' "$code" || fail "no SSE2 movemask: the SSE2 byte masks are not in"
    else
      ! grep -q 'pmovmskb' "$code" || fail "SSE2 movemask in the portable build"
    fi ;;
  neon)
    grep -q 'file format elf64-littleaarch64' "$code" || fail "not an AArch64 file"
    grep -qE '[[:space:]]addp[[:space:]]+v[0-9]+\.16b' "$code" || fail "no NEON byte masks" ;;
  *) fail "unknown expectation $expect" ;;
esac
echo "module_isa_test: $expect as expected"
