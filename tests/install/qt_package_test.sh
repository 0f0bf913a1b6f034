#!/usr/bin/env bash
# The Debian packages of the Qt plug-ins, razaz-izu-qt5-image-plugin and
# razaz-izu-qt6-image-plugin: made with cpack, checked with lintian (no errors) and for their
# names, architecture, dependencies (the module's package of the same version, the Qt of each),
# exact file lists, documents and machine; then each unpacked with razaz-izu into a scratch
# root, where Qt's reader, with only that root's Qt plug-in folder, reads the example through
# the packaged plug-in, which finds the packaged module relative to itself. Programs of another
# machine run through the emulator.
#   qt_package_test.sh BUILD_DIR ARCH EXAMPLE.ras RASTER_TEST5 RASTER_TEST6 [EMULATOR]
set -uo pipefail
build=$(realpath "${1:?}") arch=${2:?} example=$(realpath "${3:?}")
test5=${4:?} test6=${5:?} emulator=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $name"; failed=$((failed + 1)); fi
}
case $arch in
  amd64) machine="Advanced Micro Devices X86-64" multiarch=x86_64-linux-gnu ;;
  arm64) machine="AArch64" multiarch=aarch64-linux-gnu ;;
  *) echo "FAIL: no checks for $arch"; exit 1 ;;
esac

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/razaz-izu_*_"$arch".deb)
version=$(dpkg-deb -f "$deb" Version)
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort; }
package_of() {
  case $1 in
    libc.so.6 | libm.so.6 | ld-linux*.so.*) echo libc6 ;;
    libstdc++.so.6) echo libstdc++6 ;;
    libgcc_s.so.1) echo libgcc-s1 ;;
    libQt5Core.so.5) echo libqt5core5a ;;
    libQt5Gui.so.5) echo libqt5gui5 ;;
    libQt6Core.so.6) echo libqt6core6 ;;
    libQt6Gui.so.6) echo libqt6gui6 ;;
    *) echo "unknown:$1" ;;
  esac
}

for major in 5 6; do
  name=razaz-izu-qt$major-image-plugin
  plugin_deb=$work/out/${name}_${version}_$arch.deb
  if [ ! -f "$plugin_deb" ]; then
    echo "FAIL: no $name package for $arch (no Qt $major for $arch: scripts/setup.sh)"
    failed=$((failed + 1)); continue
  fi
  if ! lintian --fail-on error "$plugin_deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"; echo "FAIL: lintian $name"; failed=$((failed + 1))
  fi
  grep -v '^running with root privileges' "$work/lintian.log"
  plugin=usr/lib/$multiarch/qt$major/plugins/imageformats/imageformat_razaz_izu.so
  check "$name: name" test "$(dpkg-deb -f "$plugin_deb" Package)" = "$name"
  check "$name: architecture $arch" test "$(dpkg-deb -f "$plugin_deb" Architecture)" = "$arch"
  check "$name: version $version" test "$(dpkg-deb -f "$plugin_deb" Version)" = "$version"
  check "$name: file list" diff <(sort <<LIST
$plugin
usr/share/doc/$name/changelog.gz
usr/share/doc/$name/copyright
LIST
) <(files "$plugin_deb")
  depends=$(dpkg-deb -f "$plugin_deb" Depends)
  check "$name depends on razaz-izu (= $version)" grep -qF "razaz-izu (= $version)" <<<"$depends"
  root=$work/root$major
  dpkg -x "$deb" "$root"
  dpkg -x "$plugin_deb" "$root"
  check "$name: the plug-in is built for $arch" grep -q "Machine: *$machine\$" <(readelf -h "$root/$plugin")
  for lib in $(readelf -d "$root/$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    check "$name: the plug-in needs $lib, named in Depends" grep -qw "$(package_of "$lib")" <<<"$depends"
  done
  check "$name: the changelog's newest entry is $version" \
    grep -q "^razaz-izu ($version) " <(zcat "$root/usr/share/doc/$name/changelog.gz" | head -n 1)
  # The packaged plug-in alone (no other plug-in folder): keys, MIME types and the example.
  test_program=$test5
  [ "$major" = 6 ] && test_program=$test6
  check "$name reads the example with the packaged module" \
    env QT_QPA_PLATFORM=offscreen $emulator "$test_program" \
    "only:$root/usr/lib/$multiarch/qt$major/plugins" formats "$example"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
