#!/usr/bin/env bash
# Lints and format-checks the tree: clang-format for the host and the bridge, then the UI's three
# tools one by one (ESLint, the import rules, Prettier). Every tool runs even when another failed;
# the summary names the ones that failed and the exit status says whether all were clean. Changes
# nothing (`make format` rewrites).
#
# Usage: lint.sh [ui]   (ui: the UI's tools only, as `npm run lint` in ui/ runs them)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root" || exit 1
ui_dir="${LINT_UI_DIR:-$root/ui}"
failed=()

# check NAME COMMAND...: runs one tool under its heading and notes it when it fails.
check() {
  local name="$1"; shift
  echo "=== $name ==="
  "$@" || failed+=("$name")
}

if [ "${1:-}" != "ui" ]; then
  mapfile -t cxx < <(git ls-files -- 'host/*.cpp' 'host/*.hpp' 'bridge/*.cpp' 'bridge/*.hpp')
  [ "${#cxx[@]}" -gt 0 ] && check clang-format clang-format --dry-run --Werror "${cxx[@]}"
fi

cd "$ui_dir" || exit 1
check eslint npm run --silent lint:eslint
check imports npm run --silent lint:imports
check prettier npm run --silent lint:prettier

if [ "${#failed[@]}" -gt 0 ]; then
  echo "lint failed: ${failed[*]}" >&2
  exit 1
fi
echo "lint clean"
