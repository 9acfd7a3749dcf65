#!/usr/bin/env bash
# Starts the local cloud double and the app; stops the double when the app ends.
set -euo pipefail
build="${1:-build}"; port="${2:-8787}"; files_port="${3:-8788}"
root="$(cd "$(dirname "$0")/.." && pwd)"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
log="$build/cloud-double.log"
# The double signs update packages with the key this build trusts.
CLOUD_PORT="$port" CLOUD_FILES_PORT="$files_port" CLOUD_UPDATE_KEY_DIR="$build/update-key" \
  node "$root/testing/cloud/server.mjs" > "$log" 2>&1 &
double=$!
trap 'kill $double 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done
echo "cloud double on http://127.0.0.1:$port (log: $log; the SMS code for sign-in is printed there)"
tail -n +1 -f "$log" &
tailer=$!
trap 'kill $double $tailer 2>/dev/null || true' EXIT
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: starting the app under Xvfb"
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/corvela"
else
  "$build/corvela"
fi
