#!/usr/bin/env bash
# The Debian packages of this build, razaz-izu and razaz-izu-pixbuf-loader: made with cpack,
# checked with lintian (no errors) and for their names, architecture, dependencies, exact file
# lists, documents and the machine of every ELF file in them; then unpacked together into a
# scratch root, where the packaged rasconv converts the example (to PNG too when built with
# it), a C host, built against the packaged header through the packaged pkg-config file, reads
# it with the packaged module, and gdk-pixbuf, through a loaders.cache made as Debian's
# gdk-pixbuf trigger makes it, thumbnails it with the packaged loader; and installed with dpkg -i
# into another scratch root, they leave Debian's gdk-pixbuf and shared-mime-info triggered.
# Programs of another machine run through the emulator.
#   package_test.sh BUILD_DIR ARCH png|nopng HOST.c EXAMPLE.ras C_COMPILER THUMBNAILER [EMULATOR]
# THUMBNAILER is gdk-pixbuf-thumbnailer for ARCH.
set -uo pipefail
build=$(realpath "${1:?}") arch=${2:?} png=${3:?} host_c=$(realpath "${4:?}")
example=$(realpath "${5:?}") cc=${6:?} thumbnailer=${7:?} emulator=${8:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if ! "$@"; then echo "FAIL: $name"; failed=$((failed + 1)); fi
}

case $arch in
  amd64) machine="Advanced Micro Devices X86-64" multiarch=x86_64-linux-gnu ;;
  arm64) machine="AArch64" multiarch=aarch64-linux-gnu ;;
  *) echo "FAIL: no checks for $arch"; exit 1 ;;
esac
loaderdir=usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders
loader=$loaderdir/libpixbufloader-razaz-izu.so

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/razaz-izu_*_"$arch".deb 2>/dev/null)
loader_deb=$(ls "$work"/out/razaz-izu-pixbuf-loader_*_"$arch".deb 2>/dev/null)
[ -f "$deb" ] || { echo "FAIL: no razaz-izu package for $arch"; ls "$work/out"; exit 1; }
[ -f "$loader_deb" ] || {
  echo "FAIL: no razaz-izu-pixbuf-loader package for $arch (no gdk-pixbuf for $arch: scripts/setup.sh)"
  ls "$work/out"; exit 1
}
version=$(dpkg-deb -f "$deb" Version)

# lintian: errors fail; the warnings kept are listed in the README.
if ! lintian --fail-on error "$deb" "$loader_deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"; echo "FAIL: lintian"; failed=$((failed + 1))
fi
grep -v '^running with root privileges' "$work/lintian.log"

check "package names" test "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$loader_deb" Package)" = \
  "razaz-izu razaz-izu-pixbuf-loader"
for d in "$deb" "$loader_deb"; do
  check "$(basename "$d"): architecture $arch" test "$(dpkg-deb -f "$d" Architecture)" = "$arch"
  check "$(basename "$d"): version $version" test "$(dpkg-deb -f "$d" Version)" = "$version"
done

# The file lists, exactly.
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort; }
check "razaz-izu file list" diff <(sort <<'LIST'
usr/bin/rasconv
usr/include/razaz_izu.h
usr/lib/cmake/razaz_izu/razaz_izuConfig.cmake
usr/lib/cmake/razaz_izu/razaz_izuConfigVersion.cmake
usr/lib/pkgconfig/razaz_izu.pc
usr/lib/razaz_izu/librazaz_izu.so
usr/lib/razaz_izu/libsysnative.so
usr/share/doc/razaz-izu/changelog.gz
usr/share/doc/razaz-izu/copyright
usr/share/man/man1/rasconv.1.gz
LIST
) <(files "$deb")
check "razaz-izu-pixbuf-loader file list" diff <(sort <<LIST
$loader
usr/share/doc/razaz-izu-pixbuf-loader/changelog.gz
usr/share/doc/razaz-izu-pixbuf-loader/copyright
usr/share/mime/packages/razaz-izu.xml
usr/share/thumbnailers/razaz-izu.thumbnailer
LIST
) <(files "$loader_deb")

root=$work/root
dpkg -x "$deb" "$root"
dpkg -x "$loader_deb" "$root"

# The documents: a machine-readable copyright, and the changelog and manual page compressed
# with neither a file name nor a time in them (gzip -n: flags byte 0, time 0), the changelog's
# newest entry this version.
gzip_without_name_or_time() { test "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' ')" = 0000000000; }
for p in razaz-izu razaz-izu-pixbuf-loader; do
  doc=$root/usr/share/doc/$p
  check "$p: copyright is machine-readable" \
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
  check "$p: changelog.gz is reproducible" gzip_without_name_or_time "$doc/changelog.gz"
  check "$p: the changelog's newest entry is $version" \
    grep -q "^razaz-izu ($version) " <(zcat "$doc/changelog.gz" | head -n 1)
done
check "rasconv.1.gz is reproducible" gzip_without_name_or_time "$root/usr/share/man/man1/rasconv.1.gz"
check "rasconv.1.gz is the manual page" grep -q '^\.TH RASCONV 1' <(zcat "$root/usr/share/man/man1/rasconv.1.gz")

elves=("$root/usr/bin/rasconv" "$root"/usr/lib/razaz_izu/*.so "$root/$loader")
for f in "${elves[@]}"; do
  check "$(basename "$f") is built for $arch" \
    grep -q "Machine: *$machine\$" <(readelf -h "$f")
done

# Every library an ELF file needs is in its package or named by its dependencies; zlib is named
# exactly when rasconv was built with PNG output; the loader depends on the module's package of
# the same version.
depends=$(dpkg-deb -f "$deb" Depends)
loader_depends=$(dpkg-deb -f "$loader_deb" Depends)
package_of() {
  case $1 in
    libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | ld-linux*.so.*) echo libc6 ;;
    libstdc++.so.6) echo libstdc++6 ;;
    libgcc_s.so.1) echo libgcc-s1 ;;
    libz.so.1) echo zlib1g ;;
    libdeflate.so.0) echo libdeflate0 ;;
    libgdk_pixbuf-2.0.so.0) echo libgdk-pixbuf-2.0-0 ;;
    libglib-2.0.so.0 | libgobject-2.0.so.0 | libgio-2.0.so.0 | libgmodule-2.0.so.0) echo libglib2.0-0 ;;
    *) echo "unknown:$1" ;;
  esac
}
for f in "${elves[@]}"; do
  deps=$depends
  [ "$f" = "$root/$loader" ] && deps=$loader_depends
  for lib in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [ -f "$(dirname "$f")/$lib" ] && continue
    check "$(basename "$f") needs $lib, named in Depends" grep -qw "$(package_of "$lib")" <<<"$deps"
  done
done
# The C library named is at least as new as the newest symbol version any of them needs.
for d in "$depends" "$loader_depends"; do
  libc_min=$(sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p' <<<"$d")
  glibc_need=$(for f in "${elves[@]}"; do readelf -V "$f"; done |
    sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -V | tail -n 1)
  check "libc6 (>= ${libc_min:-?}) covers GLIBC_$glibc_need" \
    dpkg --compare-versions "${libc_min:-0}" ge "$glibc_need"
done
if [ "$png" = png ]; then
  check "Depends names zlib" grep -q zlib1g <<<"$depends"
else
  check "Depends names no zlib" bash -c "! grep -q zlib1g <<<'$depends'"
fi
check "the loader depends on razaz-izu (= $version)" grep -qF "razaz-izu (= $version)" <<<"$loader_depends"
check "the loader depends on libgdk-pixbuf-2.0-0" grep -qw libgdk-pixbuf-2.0-0 <<<"$loader_depends"
check "the module looks for its memory services in its own folder" \
  grep -q 'RUNPATH.*\[\$ORIGIN\]' <(readelf -d "$root/usr/lib/razaz_izu/librazaz_izu.so")
check "the pkg-config file names /usr" grep -qx 'prefix=/usr' "$root/usr/lib/pkgconfig/razaz_izu.pc"

# The unpacked packages at work. rasconv finds the module through its own relative path.
check "packaged rasconv converts the example" $emulator "$root/usr/bin/rasconv" "$example" "$work/a.ppm"
check "the conversion is a 192 x 120 PPM" test "$(head -c 15 "$work/a.ppm" | tr '\n' ' ')" = "P6 192 120 255 "
same_pixels() { cmp -s <(pngtopnm "$1" | ppmtoppm) <(ppmtoppm <"$2"); }
if [ "$png" = png ]; then
  check "packaged rasconv writes PNG" $emulator "$root/usr/bin/rasconv" "$example" "$work/a.png"
  check "its PNG has the PPM's pixels" same_pixels "$work/a.png" "$work/a.ppm"
fi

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

# Installing the loader package registers it through Debian's own triggers, with no script of
# its own: libgdk-pixbuf-2.0-0 for ARCH declares interest in the folder the loader goes into
# and, triggered, rebuilds its loaders.cache with gdk-pixbuf-query-loaders over that folder;
# shared-mime-info declares interest in the folder of the MIME types and, triggered, runs
# update-mime-database. dpkg -i of both packages into a scratch root, with a scratch database
# that holds the machine's installed libgdk-pixbuf-2.0-0 for ARCH and shared-mime-info (their
# status, trigger files and the file triggers they registered), must leave each triggered for
# its folder. The triggers are left pending (--no-triggers): processed, they
# would run those packages' own scripts, which act on the machine's /usr. What those scripts run
# is read from them, then run over the unpacked root.
info=/var/lib/dpkg/info
gdk=libgdk-pixbuf-2.0-0:$arch
check "the loader package has no maintainer scripts" \
  test -z "$(dpkg-deb --ctrl-tarfile "$loader_deb" | tar -t | grep -E 'inst$|rm$|triggers$')"
admin=$work/admin
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$work/installed"
touch "$admin/available" "$admin/status"
[ -f /var/lib/dpkg/arch ] && cp /var/lib/dpkg/arch "$admin/arch"  # the foreign architectures
for p in "$gdk" shared-mime-info; do
  { dpkg-query -s "$p" && echo; } >>"$admin/status"
  cp "$info/$p.triggers" "$admin/info/"
done
grep -E " ($gdk|shared-mime-info)/" /var/lib/dpkg/triggers/File >"$admin/triggers/File"
if dpkg --admindir="$admin" --instdir="$work/installed" --log="$work/dpkg-actions.log" \
     --force-depends --force-bad-path --no-triggers -i "$deb" "$loader_deb" >"$work/dpkg.log" 2>&1; then
  state() { dpkg-query --admindir="$admin" -W -f='${Status} ${Triggers-Pending}' "$1" | xargs; }
  check "dpkg -i leaves $gdk triggered for /$loaderdir" \
    test "$(state "$gdk")" = "install ok triggers-pending /$loaderdir"
  check "dpkg -i leaves shared-mime-info triggered for /usr/share/mime/packages" \
    test "$(state shared-mime-info)" = "install ok triggers-pending /usr/share/mime/packages"
  check "dpkg -i installs both packages" test "$(state razaz-izu) $(state razaz-izu-pixbuf-loader)" = \
    "install ok installed install ok installed"
else
  cat "$work/dpkg.log"; echo "FAIL: dpkg -i into a scratch root"; failed=$((failed + 1))
fi
check "triggered, $gdk runs gdk-pixbuf-query-loaders over /$loaderdir into its loaders.cache" \
  bash -c "grep -qx 'LOADERS_DIR=/$loaderdir' '$info/$gdk.postinst' &&
           grep -q 'gdk-pixbuf-query-loaders' '$info/$gdk.postinst' &&
           grep -q '> /usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache' '$info/$gdk.postinst'"
check "triggered, shared-mime-info runs update-mime-database" \
  grep -q 'update-mime-database /usr/share/mime' "$info/shared-mime-info.postinst"

query_loaders=/usr/lib/$multiarch/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders
$emulator "$query_loaders" "$root/$loader" >"$work/loaders.cache" 2>"$work/query.log"
check "gdk-pixbuf-query-loaders takes the packaged loader" \
  grep -q "image/x-cmu-raster.*image/x-sun-raster" "$work/loaders.cache"
update-mime-database "$root/usr/share/mime" >/dev/null 2>&1
check "update-mime-database gives *.ras its type" grep -qx 'image/x-cmu-raster:\*\.ras' "$root/usr/share/mime/globs"
check "update-mime-database gives *.sun its type" grep -qx 'image/x-sun-raster:\*\.sun' "$root/usr/share/mime/globs"
# The packaged loader finds the packaged module relative to itself, in the scratch root.
check "gdk-pixbuf-thumbnailer reads the example with the packaged loader" \
  env GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" $emulator "$thumbnailer" -s 192 "$example" "$work/thumb.png"
check "the thumbnail has the example's pixels" same_pixels "$work/thumb.png" "$work/a.ppm"

[ "$failed" -eq 0 ] && echo "packages $arch: all checks passed"
exit $((failed > 0))
