#!/usr/bin/env bash
# tools/lint.sh runs each UI tool even when one before it failed, names the failed ones, and exits
# non-zero; with every tool clean it exits zero. The tools are stand-ins in a scratch package.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/lint-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
problems=0

# run_case NAME ESLINT IMPORTS PRETTIER EXPECTED_STATUS EXPECTED_FAILED: each tool is a shell
# command; EXPECTED_FAILED is the summary's list ("" when all pass).
run_case() {
  local name="$1" eslint="$2" imports="$3" prettier="$4" want_status="$5" want_failed="$6"
  local dir="$work/$name"
  mkdir -p "$dir"
  cat >"$dir/package.json" <<JSON
{"name": "lint-case", "private": true, "scripts": {
  "lint:eslint": "echo ran eslint; $eslint",
  "lint:imports": "echo ran imports; $imports",
  "lint:prettier": "echo ran prettier; $prettier"}}
JSON
  local out status
  out="$(LINT_UI_DIR="$dir" bash "$root/tools/lint.sh" ui 2>&1)"
  status=$?
  local fault=""
  [ "$status" -eq "$want_status" ] || fault+=" status $status, wanted $want_status;"
  for tool in eslint imports prettier; do
    grep -q "ran $tool" <<<"$out" || fault+=" $tool did not run;"
  done
  if [ -n "$want_failed" ]; then
    grep -qx "lint failed: $want_failed" <<<"$out" || fault+=" summary does not name: $want_failed;"
  else
    grep -q "lint failed" <<<"$out" && fault+=" summary names a failure;"
  fi
  if [ -n "$fault" ]; then
    echo "FAIL $name:$fault"
    echo "$out" | sed 's/^/    /'
    problems=1
  else
    echo "ok   $name"
  fi
}

run_case all-clean true true true 0 ""
run_case first-fails false true true 1 "eslint"
run_case first-and-last-fail false true false 1 "eslint prettier"
run_case middle-fails true false true 1 "imports"
exit $problems
