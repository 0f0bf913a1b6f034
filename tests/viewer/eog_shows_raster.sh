#!/usr/bin/env bash
# A real GTK program opens a Sun Raster file through the loader: Eye of GNOME under its own
# Xvfb shows the test pattern, and a screenshot of the root window (xwd) must show the pattern's
# blocks in their colours and places.
#   eog_shows_raster.sh SCREEN_PATTERN LOADER QUERY_LOADERS SYSTEM_MODULE_DIR WORK_DIR
# The viewer reads a private loaders.cache (the system's loaders and this build's) and a private
# MIME database with the loader's types added, as its package installs them, and runs with
# its own HOME and XDG folders, no session bus (so no running viewer of the user's is asked to
# open the file) and in-memory settings: nothing of the user's is read or written. Xvfb picks a
# free display itself (-displayfd); both processes are ended by their process ids.
set -euo pipefail
pattern_tool=$1 loader=$2 query_loaders=$3 system_modules=$4 work=$5
seconds=${VIEWER_SECONDS:-60}

for tool in Xvfb xwd eog update-mime-database; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/setup.sh installs it)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"/home/{config,data,cache,runtime}
chmod 700 "$work/home/runtime"
xvfb_pid="" viewer_pid=""
finish() {
  local status=$?
  for pid in $viewer_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  exit "$status"
}
trap finish EXIT

# The private loader cache: the system's loaders and this build's.
bash "$(dirname "$0")/../../scripts/pixbuf_loaders_cache.sh" "$loader" "$work/loaders.cache" \
  "$query_loaders" "$system_modules"
grep -q 'image/x-cmu-raster' "$work/loaders.cache" ||
  { echo "the loader does not register image/x-cmu-raster"; cat "$work/loaders.cache"; exit 1; }

# The MIME types as the loader's package registers them, in the viewer's own database.
home=$work/home
mkdir -p "$home/data/mime/packages"
cp "$(dirname "$0")/../../pixbuf/razaz-izu.xml" "$home/data/mime/packages/"
XDG_DATA_HOME="$home/data" update-mime-database "$home/data/mime"

"$pattern_tool" write "$work/pattern.ras"

source "$(dirname "$0")/virtual_screen.sh"
start_virtual_screen

env -i PATH="$PATH" DISPLAY="$display" HOME="$home" XDG_CONFIG_HOME="$home/config" \
  XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
  XDG_DATA_DIRS=/usr/local/share:/usr/share DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
  NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local \
  GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" \
  eog "$work/pattern.ras" >"$work/eog.log" 2>&1 &
viewer_pid=$!
echo "eog $viewer_pid"

# Screenshots until the pattern is on the screen or the time is up.
while :; do
  kill -0 "$viewer_pid" 2>/dev/null || { echo "eog ended:"; cat "$work/eog.log"; exit 1; }
  if xwd -root -silent -display "$display" -out "$work/screen.xwd" &&
     "$pattern_tool" check "$work/screen.xwd" >"$work/check.txt"; then
    echo "the screenshot shows the pattern:"
    cat "$work/check.txt"
    exit 0
  fi
  if [ $SECONDS -ge $deadline ]; then
    echo "no screenshot showed the pattern in ${seconds} s; the last one ($work/screen.xwd):"
    cat "$work/check.txt"
    echo "eog said:"
    cat "$work/eog.log"
    exit 1
  fi
  sleep 0.5
done
