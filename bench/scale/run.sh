#!/usr/bin/env bash
# A heavy user's image library and creation orders in the app's window under Xvfb, against the
# cloud double: figures against their limits. Usage: bench/scale/run.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run.sh <build dir>}"
exec xvfb-run -a -s '-screen 0 1600x1000x24' node "$here/scale_bench.mjs" "$(cd "$build" && pwd)"
