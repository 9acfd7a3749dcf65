#!/usr/bin/env bash
# The bridge's geometry bench: installs the bench-only reference (manifold-3d, pinned by this
# folder's lock file) and runs bridge_geometry_bench. Usage: bench/bridge/run.sh <build folder>
set -euo pipefail
build="${1:?build folder}"
here="$(cd "$(dirname "$0")" && pwd)"
(cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
"$build/bench/bridge_geometry_bench"
