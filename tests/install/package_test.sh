#!/usr/bin/env bash
# The Debian package of this build: made with cpack, checked for its architecture, dependencies,
# file list and the machine of every ELF file in it, then unpacked into a scratch root where
# its rasconv converts the example and a C host, built against the packaged header through the
# packaged pkg-config file, reads it with the packaged module (through the emulator when the
# package is for another machine).
#   package_test.sh BUILD_DIR ARCH png|nopng HOST.c EXAMPLE.ras C_COMPILER [EMULATOR]
set -uo pipefail
build=$(realpath "${1:?}") arch=${2:?} png=${3:?} host_c=$(realpath "${4:?}")
example=$(realpath "${5:?}") cc=${6:?} emulator=${7:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if ! "$@"; then echo "FAIL: $name"; failed=$((failed + 1)); fi
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/razaz-izu_*_"$arch".deb 2>/dev/null)
[ -f "$deb" ] || { echo "FAIL: no razaz-izu package for $arch"; ls "$work/out"; exit 1; }

check "package name" test "$(dpkg-deb -f "$deb" Package)" = razaz-izu
check "architecture $arch" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"

# The file list, exactly.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
usr/bin/rasconv
usr/include/razaz_izu.h
usr/lib/cmake/razaz_izu/razaz_izuConfig.cmake
usr/lib/cmake/razaz_izu/razaz_izuConfigVersion.cmake
usr/lib/pkgconfig/razaz_izu.pc
usr/lib/razaz_izu/librazaz_izu.so
usr/lib/razaz_izu/libsysnative.so
usr/share/man/man1/rasconv.1
LIST
check "file list" diff "$work/expected" "$work/files"

root=$work/root
dpkg -x "$deb" "$root"
case $arch in
  amd64) machine="Advanced Micro Devices X86-64" ;;
  arm64) machine="AArch64" ;;
  *) machine="?" ;;
esac
elves=("$root/usr/bin/rasconv" "$root"/usr/lib/razaz_izu/*.so)
for f in "${elves[@]}"; do
  check "$(basename "$f") is built for $arch" \
    grep -q "Machine: *$machine\$" <(readelf -h "$f")
done

# Every library an ELF file needs is in the package or named by its dependencies, and zlib is
# named exactly when rasconv was built with PNG output.
depends=$(dpkg-deb -f "$deb" Depends)
package_of() {
  case $1 in
    libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | ld-linux*.so.*) echo libc6 ;;
    libstdc++.so.6) echo libstdc++6 ;;
    libgcc_s.so.1) echo libgcc-s1 ;;
    libz.so.1) echo zlib1g ;;
    *) echo "unknown:$1" ;;
  esac
}
for f in "${elves[@]}"; do
  for lib in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [ -f "$root/usr/lib/razaz_izu/$lib" ] && continue
    check "$(basename "$f") needs $lib, named in Depends" grep -q "$(package_of "$lib")" <<<"$depends"
  done
done
# The C library named is at least as new as the newest symbol version any of them needs.
libc_min=$(sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p' <<<"$depends")
glibc_need=$(for f in "${elves[@]}"; do readelf -V "$f"; done |
  sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -V | tail -n 1)
check "libc6 (>= ${libc_min:-?}) covers GLIBC_$glibc_need" \
  dpkg --compare-versions "${libc_min:-0}" ge "$glibc_need"
if [ "$png" = png ]; then
  check "Depends names zlib" grep -q zlib1g <<<"$depends"
else
  check "Depends names no zlib" bash -c "! grep -q zlib1g <<<'$depends'"
fi
check "the module looks for its memory services in its own folder" \
  grep -q 'RUNPATH.*\[\$ORIGIN\]' <(readelf -d "$root/usr/lib/razaz_izu/librazaz_izu.so")
check "the pkg-config file names /usr" grep -qx 'prefix=/usr' "$root/usr/lib/pkgconfig/razaz_izu.pc"

# The unpacked package at work. rasconv finds the module through its own relative path.
check "packaged rasconv converts the example" $emulator "$root/usr/bin/rasconv" "$example" "$work/a.ppm"
check "the conversion is a 192 x 120 PPM" test "$(head -c 15 "$work/a.ppm" | tr '\n' ' ')" = "P6 192 120 255 "

export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig
module=$(pkg-config --variable=module razaz_izu)
# shellcheck disable=SC2046
if "$cc" -std=c11 -Wall -Wextra -Werror -pedantic $(pkg-config --cflags razaz_izu) "$host_c" \
     $(pkg-config --libs razaz_izu) -o "$work/host"; then
  check "host built against the package reads the example" \
    grep -q ': 192 x 120, depth 24, 120 rows,' <($emulator "$work/host" "$module" "$example")
else
  echo "FAIL: host built against the package"; failed=$((failed + 1))
fi

[ "$failed" -eq 0 ] && echo "package $arch: all checks passed"
exit $((failed > 0))
