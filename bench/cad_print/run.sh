#!/usr/bin/env bash
# Builds and runs the CAD/tool-path bench: run.sh <build dir> [triangles]
set -euo pipefail
build="${1:?build dir}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! cmake --build "$build" --target cad_print_bench -j "$(nproc)" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
"$build/bench/cad_print_bench" "${2:-1000000}"
