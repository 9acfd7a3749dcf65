#!/usr/bin/env bash
# Runs the benchmarks and prints their figures.
set -uo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# The bench programs are not part of `make build`.
cmake --build "$build" --target benches -j "$(nproc)" || exit 1
echo "=== start-up and idle memory (app vs bare WebKitGTK view) ==="
xvfb-run -a -s '-screen 0 1600x1000x24' node bench/startup/startup.mjs "$build" 5
if [ -x "$build/bench/bridge_bench" ]; then
  echo "=== bridge: conversion vs assimp export, repair vs admesh ==="
  "$build/bench/bridge_bench"
fi
for script in bench/*/run.sh; do
  [ -x "$script" ] || continue
  echo "=== $(dirname "$script") ==="
  "$script" "$root/$build"
done
