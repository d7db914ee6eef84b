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

# Xvfb picks a free display number itself and writes it to fd 3 once ready,
# so parallel runs never race for a number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$workdir/display" 2>"$workdir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  grep -q . "$workdir/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$workdir/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
number=$(head -n1 "$workdir/display" | tr -d '[:space:]')
[[ -n $number ]] || { echo "with-display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"

mkdir -m 700 "$workdir/runtime"
export XDG_RUNTIME_DIR="$workdir/runtime"
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1

openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it announces itself on the root window.
# Each question has a limit: an X server that takes the connection and never
# answers held this loop, and the whole test, in silence until CTest's limit;
# the wait as a whole has one too.
wm_ready=""
deadline=$((SECONDS + ${VANTIR_DISPLAY_WAIT:-20}))
while ((SECONDS < deadline)); do
  if timeout 2 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    wm_ready=1
    break
  fi
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ -z $wm_ready ]]; then
  echo "with-display: no window manager on display $DISPLAY (Xvfb and openbox output follow)" >&2
  cat "$workdir/xvfb.log" "$workdir/openbox.log" >&2
  exit 1
fi

"$@"
