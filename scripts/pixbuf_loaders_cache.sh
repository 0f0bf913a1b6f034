#!/usr/bin/env bash
# Writes a private gdk-pixbuf loaders.cache: the system's loaders (but one of the same file name
# as LOADER, say an installed copy of it) and LOADER, as gdk-pixbuf-query-loaders describes
# them. A program run with GDK_PIXBUF_MODULE_FILE=CACHE then reads Sun Raster files through
# LOADER and every other format as usual, and the system's own cache is neither read nor changed.
#   pixbuf_loaders_cache.sh LOADER CACHE [QUERY_LOADERS SYSTEM_LOADER_DIR]
# Without the last two, pkg-config's gdk-pixbuf-2.0 names them.
set -euo pipefail
loader=$1 cache=$2
query=${3:-$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)}
system=${4:-$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)}

loaders=()
for module in "$system"/*.so; do
  if [ -e "$module" ] && [ "$(basename "$module")" != "$(basename "$loader")" ]; then
    loaders+=("$module")
  fi
done
"$query" "${loaders[@]}" "$(realpath "$loader")" >"$cache"
grep -q "^\"$(realpath "$loader")\"" "$cache" || { echo "$loader: not a gdk-pixbuf loader" >&2; exit 1; }
