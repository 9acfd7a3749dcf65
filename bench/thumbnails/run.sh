#!/usr/bin/env bash
# Library thumbnails of twelve-megapixel photos: the app's image library page against a bare
# WebKitGTK page scaling the same files, for the first view and a scroll to the end.
# Usage: bench/thumbnails/run.sh <build dir> [--photos N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run.sh <build dir> [--photos N]}"
shift
exec xvfb-run -a -s '-screen 0 1600x1000x24' node "$here/thumbnails_bench.mjs" "$(cd "$build" && pwd)" "$@"
