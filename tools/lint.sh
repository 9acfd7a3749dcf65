#!/usr/bin/env bash
# Lints and format-checks the tree: ESLint, the import rules and Prettier for the UI, clang-format for
# the host and the bridge. Every tool runs; the exit status says whether all were clean. Changes nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
status=0

echo "=== clang-format ==="
mapfile -t cxx < <(git ls-files -- 'host/*.cpp' 'host/*.hpp' 'bridge/*.cpp' 'bridge/*.hpp')
if [ "${#cxx[@]}" -gt 0 ]; then
  clang-format --dry-run --Werror "${cxx[@]}" || status=1
fi

echo "=== ui: eslint and prettier ==="
(cd ui && npm run --silent lint) || status=1

exit $status
