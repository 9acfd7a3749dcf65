#!/usr/bin/env bash
# Model viewer: time to first frame and to metrics for a one-million-triangle binary STL, in
# headless Chromium and in the app's window. Usage: bench/viewer/run.sh <build dir> [runs, 5 by default]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run.sh <build dir> [runs]}"
exec xvfb-run -a -s '-screen 0 1600x1000x24' node "$here/viewer_bench.mjs" "$(cd "$build" && pwd)" "${2:-5}"
