#!/usr/bin/env bash
# cmake --install into a scratch prefix, then use it as a host developer would: build a C host
# against the installed header with find_package and with pkg-config, run both against the
# installed module, and run the installed rasconv, which finds the module through its own
# relative path (also after the whole prefix is moved).
#   install_test.sh BUILD_DIR HOST.c EXAMPLE.ras C_COMPILER GENERATOR
set -uo pipefail
build=$(realpath "${1:?}") host_c=$(realpath "${2:?}") example=$(realpath "${3:?}")
cc=${4:?} generator=${5:?}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if ! "$@"; then echo "FAIL: $name"; failed=$((failed + 1)); fi
}
run_host() {  # run_host HOST MODULE: exit status 0, output kept in $work/out.HOST
  "$1" "$2" "$example" >"$work/out.$(basename "$1")" 2>&1 || { cat "$work/out.$(basename "$1")"; return 1; }
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
plugins=$prefix/lib/razaz_izu
for f in bin/rasconv include/razaz_izu.h lib/razaz_izu/librazaz_izu.so lib/razaz_izu/libsysnative.so \
         share/man/man1/rasconv.1.gz lib/cmake/razaz_izu/razaz_izuConfig.cmake lib/pkgconfig/razaz_izu.pc; do
  check "installed $f" test -f "$prefix/$f"
done
check "the module looks for its memory services in its own folder" \
  grep -q 'RUNPATH.*\[\$ORIGIN\]' <(readelf -d "$plugins/librazaz_izu.so")
check "nothing installed points into the build tree" \
  bash -c "! readelf -d '$prefix'/bin/rasconv '$plugins'/*.so | grep -E 'R(UN)?PATH' | grep -qF '$build'"

# find_package: the consumer project checks the module path it is given and builds the host.
if cmake -S "$here/consumer" -B "$work/consumer" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
     -DCMAKE_PREFIX_PATH="$prefix" -DHOST_SOURCE="$host_c" -DMODULE_PATH_SOURCE="$here/module_path.c" \
     >"$work/consumer.log" 2>&1 &&
   cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
  check "find_package gives the installed module" test "$(cat "$work/consumer/module_path")" = "$plugins/librazaz_izu.so"
  check "host built with find_package runs" run_host "$work/consumer/host" "$(cat "$work/consumer/module_path")"
  check "find_package's RAZAZ_IZU_MODULE compiled in names the module" \
    test "$("$work/consumer/compiled_module_path")" = "$plugins/librazaz_izu.so"
else
  cat "$work/consumer.log"; echo "FAIL: host built with find_package"; failed=$((failed + 1))
fi

# pkg-config: the compiler flags and the module's path.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
module=$(pkg-config --variable=module razaz_izu)
check "pkg-config gives the installed module" test "$module" = "$plugins/librazaz_izu.so"
check "pkg-config gives the plug-in folder" test "$(pkg-config --variable=plugindir razaz_izu)" = "$plugins"
# Built without -rdynamic, this host's memory services stay its own: the module takes the
# stand-in libsysnative.so from its folder instead.
# shellcheck disable=SC2046
if "$cc" -std=c11 -Wall -Wextra -Werror -pedantic $(pkg-config --cflags razaz_izu) "$host_c" \
     $(pkg-config --libs razaz_izu) -o "$work/pc_host"; then
  check "host built with pkg-config runs" run_host "$work/pc_host" "$module"
  check "both hosts see the same image" cmp -s "$work/out.host" "$work/out.pc_host"
  check "the image is the example's" grep -q ': 192 x 120, depth 24, 120 rows,' "$work/out.pc_host"
else
  echo "FAIL: host built with pkg-config"; failed=$((failed + 1))
fi
# The README's pkg-config build line: the module's path compiled in as RAZAZ_IZU_MODULE.
# shellcheck disable=SC2046
if "$cc" -std=c11 -Wall -Wextra -Werror -pedantic $(pkg-config --cflags razaz_izu) \
     -DRAZAZ_IZU_MODULE="\"$(pkg-config --variable=module razaz_izu)\"" "$here/module_path.c" \
     $(pkg-config --libs razaz_izu) -o "$work/pc_module_path"; then
  check "pkg-config's module path compiled in names the module" \
    test "$("$work/pc_module_path")" = "$plugins/librazaz_izu.so"
else
  echo "FAIL: the README's pkg-config build line"; failed=$((failed + 1))
fi

# rasconv finds the module relative to itself, wherever the prefix lies.
check "installed rasconv converts the example" "$prefix/bin/rasconv" "$example" "$work/a.pnm"
mv "$prefix" "$work/moved"
check "rasconv still finds the module after the prefix moved" \
  "$work/moved/bin/rasconv" "$example" "$work/b.pnm"
check "both conversions are the same" cmp -s "$work/a.pnm" "$work/b.pnm"

[ "$failed" -eq 0 ] && echo "install: all checks passed"
exit $((failed > 0))
