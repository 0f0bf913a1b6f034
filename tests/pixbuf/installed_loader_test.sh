#!/usr/bin/env bash
# The loader as installed: cmake --install into a scratch prefix puts it in gdk-pixbuf's loader
# folder under that prefix (gdk_pixbuf_moduledir of gdk-pixbuf-2.0, relative to its prefix),
# with the MIME types and the thumbnailer entry, and the installed loader finds the installed
# module through its relative path to the plug-in folder, also after the prefix is moved.
#   installed_loader_test.sh BUILD_DIR EXAMPLE.ras
set -euo pipefail
build=$(realpath "$1") example=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }
moduledir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
relative=${moduledir#"$(pkg-config --variable=prefix gdk-pixbuf-2.0)"/}
for f in "$relative/libpixbufloader-razaz-izu.so" share/mime/packages/razaz-izu.xml \
         share/thumbnailers/razaz-izu.thumbnailer lib/razaz_izu/librazaz_izu.so; do
  [ -f "$work/prefix/$f" ] || fail "not installed: $f"
done
grep -qx 'Exec=gdk-pixbuf-thumbnailer -s %s %u %o' "$work/prefix/share/thumbnailers/razaz-izu.thumbnailer" ||
  fail "thumbnailer entry"

# Only the component of its own: the loader, its registration and its package's documents,
# nothing else.
cmake --install "$build" --prefix "$work/component" --component pixbuf >/dev/null
listed=$(cd "$work/component" && find . -type f | sort | tr '\n' ' ')
[ "$listed" = "./$relative/libpixbufloader-razaz-izu.so ./share/doc/razaz-izu-pixbuf-loader/changelog.gz ./share/doc/razaz-izu-pixbuf-loader/copyright ./share/mime/packages/razaz-izu.xml ./share/thumbnailers/razaz-izu.thumbnailer " ] ||
  fail "component pixbuf holds: $listed"

query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
load_from() {  # load_from PREFIX: the installed loader reads the example
  local loader=$1/$relative/libpixbufloader-razaz-izu.so
  "$query" "$moduledir"/*.so "$loader" >"$work/loaders.cache"
  GDK_PIXBUF_MODULE_FILE=$work/loaders.cache gdk-pixbuf-pixdata "$example" "$work/out.pixdata" ||
    fail "the loader installed in $1 did not read $example"
  [ "$(head -c 4 "$work/out.pixdata")" = GdkP ] || fail "no pixdata from $1"
}
load_from "$work/prefix"
mv "$work/prefix" "$work/moved"
load_from "$work/moved"
echo "installed loader: in $relative, finds the module from there, also moved"
