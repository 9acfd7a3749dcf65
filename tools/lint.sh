#!/usr/bin/env bash
# Lints and format-checks the tree: ESLint and Prettier for the UI, clang-format for host, bridge,
# test bridge and benches. Fails on the first finding of each tool; changes nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
status=0

echo "=== clang-format ==="
mapfile -t cxx < <(git ls-files -- 'host/*.cpp' 'host/*.hpp' 'bridge/*.cpp' 'bridge/*.hpp' \
  'testing/*.cpp' 'testing/*.hpp' 'bench/*.cpp' 'bench/*.hpp')
if [ "${#cxx[@]}" -gt 0 ]; then
  clang-format --dry-run --Werror "${cxx[@]}" || status=1
fi

echo "=== ui: eslint and prettier ==="
(cd ui && npm run --silent lint) || status=1

exit $status
