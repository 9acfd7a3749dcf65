#!/usr/bin/env bash
# Runs a command from ui/ as the real-app tests need it: on a virtual display of its own with a window
# manager on it, so that maximising and restoring really happen, and, where the machine allows it
# (root), in a network namespace of its own, so that the port its build names for the cloud double is
# this command's alone. The command starts once openbox has announced itself on the display.
#
# Usage: in-window.sh [-n DISPLAY] COMMAND...   (the display tried first; without -n, xvfb-run's own)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# A display found free may be taken before this server starts on it (another run of the tests, a
# stress run): xvfb-run -a then goes on to the next free one instead of failing.
server=(-a)
if [ "${1:-}" = "-n" ]; then
  server=(-a -n "$2")
  shift 2
fi
[ "$#" -gt 0 ] || { echo "usage: in-window.sh [-n DISPLAY] COMMAND..." >&2; exit 2; }

inner='openbox >/dev/null 2>&1 & wm=$!
for i in $(seq 150); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
cd "$0" && "$@"; status=$?
kill $wm
exit $status'
xvfb=(xvfb-run "${server[@]}" -s '-screen 0 1600x1000x24' bash -c "$inner" "$root/ui" "$@")
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' in-window "${xvfb[@]}"
fi
exec "${xvfb[@]}"
