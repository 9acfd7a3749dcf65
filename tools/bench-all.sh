#!/usr/bin/env bash
# Runs the benchmarks and prints their figures; a section that fails is named at the end, and the
# run then fails. BUILD may be any build folder, in the checkout or outside it.
set -uo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
failed=()
# A section that hangs (an app whose window never comes, say) is ended after this long and named.
limit="${BENCH_SECTION_LIMIT:-1800}"
# The bench programs are not part of `make build`.
cmake --build "$build" --target benches -j "$(nproc)" || exit 1
# The app benches start the cloud double on the ports the build names: where the machine allows it
# (root), each section runs in a network namespace of its own, so that neither it nor a test run or
# `make run` beside it finds those ports taken.
own_network=()
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
  own_network=(unshare -n bash -c 'ip link set lo up && exec "$@"' bench-section)
fi
echo "=== start-up and idle memory (app vs bare WebKitGTK view) ==="
timeout -k 30 "$limit" "${own_network[@]}" xvfb-run -a -s '-screen 0 1600x1000x24' node bench/startup/startup.mjs "$build" 5 || failed+=(startup)
if [ -x "$build/bench/bridge_bench" ]; then
  echo "=== bridge: conversion vs assimp export, repair vs admesh ==="
  timeout -k 30 "$limit" "$build/bench/bridge_bench" || failed+=(bridge_bench)
fi
for script in bench/*/run.sh; do
  [ -x "$script" ] || continue
  echo "=== $(dirname "$script") ==="
  timeout -k 30 "$limit" "${own_network[@]}" "$script" "$build" || failed+=("$(dirname "$script")")
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "benches that failed: ${failed[*]}" >&2
  exit 1
fi
