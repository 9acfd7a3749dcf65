#!/usr/bin/env bash
# Usage: bench/relay/run.sh BUILD_DIR
set -euo pipefail
build="${1:-build}"
"$build/bench/relay_bench" "$build/testing/test_bridge/test_bridge"
