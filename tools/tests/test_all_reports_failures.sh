#!/usr/bin/env bash
# tools/test-all.sh exits non-zero when a suite's folder is missing and when a test of a suite
# fails (as `make test-pages` runs it), and zero when the chosen suite passes. Each case runs the
# real script in a scratch tree with stand-in suites.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/test-all-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
problems=0

# tree NAME PAGE_TEST: a scratch tree whose page suite holds one test file with PAGE_TEST as its
# body ("" for a tree without the page suite's folder).
tree() {
  local dir="$work/$1"
  mkdir -p "$dir/tools" "$dir/ui/tests-window" "$dir/testing/cloud" "$dir/build"
  cp "$root/tools/test-all.sh" "$dir/tools/"
  echo "import { test } from 'node:test'; test('stand-in', () => {});" >"$dir/ui/tests-window/a.test.mjs"
  cp "$dir/ui/tests-window/a.test.mjs" "$dir/testing/cloud/a.test.mjs"
  if [ -n "$2" ]; then
    mkdir -p "$dir/ui/tests-chromium"
    echo "// stands in for the UI build" >"$dir/ui/tests-chromium/build-app.mjs"
    printf "import assert from 'node:assert';\nimport { test } from 'node:test';\n%s\n" "$2" \
      >"$dir/ui/tests-chromium/a.test.mjs"
  fi
  echo "$dir"
}

# run_case NAME PAGE_TEST EXPECTED_STATUS EXPECTED_TEXT [OPTION]
run_case() {
  local dir out status
  dir="$(tree "$1" "$2")"
  out="$(TEST_SHARDS=1 bash "$dir/tools/test-all.sh" ${5:-} build ui-pages 2>&1)"
  status=$?
  if [ "$status" -ne "$3" ] || ! grep -q "$4" <<<"$out"; then
    echo "FAIL $1: status $status, wanted $3 and \"$4\""
    echo "$out" | sed 's/^/    /'
    problems=1
  else
    echo "ok   $1"
  fi
}

run_case passing "test('passes', () => assert.equal(1, 1));" 0 "1 passed, 0 failed"
run_case failing "test('fails', () => assert.equal(1, 2));" 1 "suites failed: ui-pages"
run_case missing "" 1 "missing suites: ui/tests-chromium"
# The scratch tree has nothing to build: the pages wait for the build and are not run.
run_case unbuilt "test('passes', () => assert.equal(1, 1));" 1 "not run: the build failed" --with-build
exit "$problems"
