#!/usr/bin/env bash
# A real KDE program opens Sun Raster files through the Qt 5 plug-in: Gwenview under its own
# Xvfb shows the test pattern, first as a .ras file (image/x-cmu-raster to shared-mime-info),
# then as a .sun file (image/x-sun-raster), and a screenshot of the root window (xwd) must show
# the pattern's blocks in their colours and places each time. The pattern is a 24-bit byte-run
# file, which KDE's own kimg_ras (installed beside it) refuses: only this plug-in shows it, and
# without it (the control, last) no screenshot shows the pattern.
#   gwenview_shows_raster.sh SCREEN_PATTERN QT5_PLUGINS WORK_DIR
# QT5_PLUGINS is the build's folder whose imageformats/ holds the plug-in (QT_PLUGIN_PATH, which
# Qt searches before its own folder). Gwenview runs with its own HOME and XDG folders and no
# session bus; Xvfb picks a free display itself (-displayfd); both are ended by their ids.
set -euo pipefail
pattern_tool=$1 plugins=$2 work=$3
seconds=${VIEWER_SECONDS:-60}

for tool in Xvfb xwd gwenview; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/setup.sh installs it)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"/home/{config,data,cache,runtime}
chmod 700 "$work/home/runtime"
home=$work/home
xvfb_pid="" viewer_pid=""
stop_viewer() {
  if [ -n "$viewer_pid" ]; then
    kill "$viewer_pid" 2>/dev/null || true
    wait "$viewer_pid" 2>/dev/null || true
    viewer_pid=""
  fi
}
finish() {
  local status=$?
  stop_viewer
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  exit "$status"
}
trap finish EXIT

"$pattern_tool" write "$work/pattern.ras"
cp "$work/pattern.ras" "$work/pattern.sun"

source "$(dirname "$0")/virtual_screen.sh"
start_virtual_screen

# show FILE PLUGIN_PATH SECONDS: Gwenview on FILE until a screenshot shows the pattern (0) or
# the time is up (1).
show() {
  local file=$1 plugin_path=$2 limit=$3
  env -i PATH="$PATH" DISPLAY="$display" HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
    XDG_DATA_DIRS=/usr/local/share:/usr/share DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
    QT_PLUGIN_PATH="$plugin_path" QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 KDE_FULL_SESSION= \
    gwenview "$work/$file" >"$work/gwenview-$file.log" 2>&1 &
  viewer_pid=$!
  echo "gwenview $viewer_pid: $file${plugin_path:+ with $plugin_path}"
  local deadline=$((SECONDS + limit)) status=1
  while :; do
    kill -0 "$viewer_pid" 2>/dev/null || { echo "gwenview ended:"; cat "$work/gwenview-$file.log"; exit 1; }
    if xwd -root -silent -display "$display" -out "$work/screen-$file.xwd" &&
       "$pattern_tool" check "$work/screen-$file.xwd" >"$work/check.txt"; then
      status=0
      break
    fi
    [ $SECONDS -lt $deadline ] || break
    sleep 0.5
  done
  stop_viewer
  return $status
}

for file in pattern.ras pattern.sun; do
  if show "$file" "$plugins" "$seconds"; then
    echo "the screenshot of $file shows the pattern:"
    cat "$work/check.txt"
  else
    echo "no screenshot of $file showed the pattern in ${seconds} s; the last one ($work/screen-$file.xwd):"
    cat "$work/check.txt"
    echo "gwenview said:"
    cat "$work/gwenview-$file.log"
    exit 1
  fi
done
# The control: without the plug-in (the system's plug-ins alone, kimg_ras among them) the same
# file is not shown.
cp "$work/pattern.ras" "$work/control.ras"
if show control.ras "" "${VIEWER_CONTROL_SECONDS:-8}"; then
  echo "without the plug-in, Gwenview still shows the pattern: the check proves nothing"
  exit 1
fi
echo "without the plug-in, no screenshot of control.ras showed the pattern"
