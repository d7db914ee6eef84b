#!/usr/bin/env bash
# Runs a command inside a private X display (Xvfb, 1280x800) with a window
# manager (openbox, needed for maximizing), then tears both down.
#   tests/desktop/with-display.sh <command> [args...]
set -uo pipefail

workdir=$(mktemp -d "${TMPDIR:-/tmp}/vantir-display.XXXXXX")
xvfb_pid=""
wm_pid=""
cleanup() {
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display number of our own, drawn from 100-999 and tried until Xvfb gets
# it; it writes the number to fd 3 once ready. Left to choose (-displayfd
# alone) it starts from 0, the number every X server started inside a network
# namespace takes too (no other server's socket is visible there), replacing
# the socket file programs in other namespaces reach the display through.
number=""
for _ in $(seq 1 20); do
  candidate=$((100 + RANDOM % 900))
  : >"$workdir/display"
  Xvfb ":$candidate" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp \
    3>"$workdir/display" 2>"$workdir/xvfb.log" &
  xvfb_pid=$!
  # A loaded machine took seconds to start it: the limit only ends a stuck one.
  ready_by=$((SECONDS + 60))
  while ((SECONDS < ready_by)); do
    grep -q . "$workdir/display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if grep -q . "$workdir/display" 2>/dev/null && kill -0 "$xvfb_pid" 2>/dev/null; then
    number=$candidate
    break
  fi
  # Taken (Xvfb has ended) or not ready in time: another number.
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
done
[[ -n $number ]] || { echo "with-display: Xvfb did not start" >&2; cat "$workdir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

mkdir -m 700 "$workdir/runtime"
export XDG_RUNTIME_DIR="$workdir/runtime"
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1

start_wm() {
  openbox --sm-disable >>"$workdir/openbox.log" 2>&1 &
  wm_pid=$!
}
start_wm
wm_starts=1
# The window manager is ready once it announces itself on the root window.
# Each question has a limit: an X server that takes the connection and never
# answers held this loop, and the whole test, in silence until CTest's limit;
# the wait as a whole has one too.
wm_ready=""
deadline=$((SECONDS + ${VANTIR_DISPLAY_WAIT:-60}))
while ((SECONDS < deadline)); do
  if timeout 2 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    wm_ready=1
    break
  fi
  # On a loaded machine openbox once ended at once, unable to open a display
  # that Xvfb had just reported ready: it is started again, a few times.
  if ! kill -0 "$wm_pid" 2>/dev/null; then
    ((wm_starts < 3)) || break
    wm_starts=$((wm_starts + 1))
    sleep 0.5
    start_wm
  fi
  sleep 0.05
done
if [[ -z $wm_ready ]]; then
  echo "with-display: no window manager on display $DISPLAY (Xvfb and openbox output follow)" >&2
  cat "$workdir/xvfb.log" "$workdir/openbox.log" >&2
  exit 1
fi

"$@"
