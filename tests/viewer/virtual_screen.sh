# Sourced by the viewer tests: a virtual X server of the test's own, and the check that its
# empty screen does not already pass the pattern check. Uses $work, $seconds and $pattern_tool;
# sets $xvfb_pid, $display and $deadline (the time allowed from the start; the caller's exit
# trap stops the server).
start_virtual_screen() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  deadline=$((SECONDS + seconds))
  until grep -q '^[0-9]' "$work/display" 2>/dev/null; do
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb ended:"; cat "$work/xvfb.log"; exit 1; }
    [ $SECONDS -lt $deadline ] || { echo "Xvfb gave no display in ${seconds} s"; exit 1; }
    sleep 0.1
  done
  display=:$(head -n 1 "$work/display")
  echo "Xvfb $xvfb_pid on display $display"
  # The check itself: the empty screen must not pass it.
  xwd -root -silent -display "$display" -out "$work/empty.xwd"
  if "$pattern_tool" check "$work/empty.xwd" >"$work/check.txt"; then
    echo "the empty screen passes the check:"; cat "$work/check.txt"; exit 1
  fi
}
