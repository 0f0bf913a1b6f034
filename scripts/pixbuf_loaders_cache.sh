#!/usr/bin/env bash
# Writes a private gdk-pixbuf loaders.cache: the system's loaders (but one of the same file name
# as LOADER, say an installed copy of it) and LOADER, as gdk-pixbuf-query-loaders describes
# them. A program run with GDK_PIXBUF_MODULE_FILE=CACHE then reads Sun Raster files through
# LOADER and every other format as usual, and the system's own cache is neither read nor changed.
#   pixbuf_loaders_cache.sh LOADER CACHE [QUERY_LOADERS SYSTEM_LOADER_DIR]
# Without the last two, pkg-config's gdk-pixbuf-2.0 names them (Debian's libgdk-pixbuf-2.0-dev),
# else they are looked for where Debian's libgdk-pixbuf-2.0-0 puts them. CACHE's folder is made
# if missing.
set -euo pipefail
loader=${1:?usage: pixbuf_loaders_cache.sh LOADER CACHE [QUERY_LOADERS SYSTEM_LOADER_DIR]}
cache=${2:?usage: pixbuf_loaders_cache.sh LOADER CACHE [QUERY_LOADERS SYSTEM_LOADER_DIR]}
from_pkg_config() { pkg-config --variable="$1" gdk-pixbuf-2.0 2>/dev/null || true; }
debian=/usr/lib/$(uname -m)-linux-gnu/gdk-pixbuf-2.0
query=${3:-$(from_pkg_config gdk_pixbuf_query_loaders)}
query=${query:-$debian/gdk-pixbuf-query-loaders}
system=${4:-$(from_pkg_config gdk_pixbuf_moduledir)}
system=${system:-$debian/2.10.0/loaders}
if [ ! -x "$query" ] || [ ! -d "$system" ]; then
  echo "gdk-pixbuf's loader programs not found: install libgdk-pixbuf-2.0-dev (for pkg-config)," \
    "or name QUERY_LOADERS and SYSTEM_LOADER_DIR" >&2
  exit 1
fi
mkdir -p "$(dirname "$cache")"

loaders=()
for module in "$system"/*.so; do
  if [ -e "$module" ] && [ "$(basename "$module")" != "$(basename "$loader")" ]; then
    loaders+=("$module")
  fi
done
"$query" "${loaders[@]}" "$(realpath "$loader")" >"$cache"
grep -q "^\"$(realpath "$loader")\"" "$cache" || { echo "$loader: not a gdk-pixbuf loader" >&2; exit 1; }
