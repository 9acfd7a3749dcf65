#!/usr/bin/env bash
# tools/test-all.sh exits non-zero when a suite's folder is missing, when a test of a suite fails, when
# the page suite has no scripted bridge and when a test skipped for anything but a reason it allows (as
# `make test-pages` runs it), and zero when the chosen suite passes, naming an allowed skip in its
# summary. `make test-pages` builds the scripted bridge before the pages run, with Ninja in a new build
# folder where it is installed and with the generator it has in an old one. Each case runs the real
# script (and the real Makefile) in a scratch tree with stand-in suites.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/test-all-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
problems=0

# tree NAME PAGE_TEST [BRIDGE]: a scratch tree whose page suite holds one test file with PAGE_TEST as
# its body ("" for a tree without the page suite's folder); with BRIDGE "built", a stand-in for the
# scripted bridge sits in its build folder.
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
  if [ "${3:-}" = built ]; then
    mkdir -p "$dir/build/testing/test_bridge"
    printf '#!/bin/sh\n' >"$dir/build/testing/test_bridge/test_bridge"
    chmod +x "$dir/build/testing/test_bridge/test_bridge"
  fi
  echo "$dir"
}

# check NAME STATUS EXPECTED_STATUS EXPECTED_TEXT OUTPUT
check() {
  if [ "$2" -ne "$3" ] || ! grep -qF -- "$4" <<<"$5"; then
    echo "FAIL $1: status $2, wanted $3 and \"$4\""
    echo "$5" | sed 's/^/    /'
    problems=1
  else
    echo "ok   $1"
  fi
}

# run_case NAME PAGE_TEST BRIDGE EXPECTED_STATUS EXPECTED_TEXT [OPTION]
run_case() {
  local dir out status
  dir="$(tree "$1" "$2" "$3")"
  out="$(TEST_SHARDS=1 bash "$dir/tools/test-all.sh" ${6:-} build ui-pages 2>&1)"
  status=$?
  check "$1" "$status" "$4" "$5" "$out"
}

bridge_missing="test('a tool page', { skip: 'the scripted bridge is not built (build/testing/test_bridge/test_bridge)' }, () => {});"
rs274_missing="test('a tool path', { skip: \"LinuxCNC's rs274 could not be fetched (no network)\" }, () => {});"

run_case passing "test('passes', () => assert.equal(1, 1));" built 0 "1 passed, 0 failed"
run_case failing "test('fails', () => assert.equal(1, 2));" built 1 "suites failed: ui-pages"
run_case missing "" built 1 "missing suites: ui/tests-chromium"
run_case no-scripted-bridge "test('passes', () => assert.equal(1, 1));" "" 1 "the scripted bridge is not built"
run_case skip-for-a-product "$bridge_missing" built 1 \
  "ui-pages: a tool page (the scripted bridge is not built (build/testing/test_bridge/test_bridge)) [fails the suite]"
run_case allowed-skip "$rs274_missing" built 0 \
  "ui-pages: a tool path (LinuxCNC's rs274 could not be fetched (no network)) [allowed]"
# The scratch tree has nothing to build: the pages wait for the build and are not run.
run_case unbuilt "test('passes', () => assert.equal(1, 1));" built 1 "not run: the build failed" --with-build

# `make test-pages` on a folder never built: the Makefile configures it and builds the scripted bridge
# (a stand-in project here), and the page test finds it.
dir="$(tree make-test-pages "test('the scripted bridge is there', () => assert.ok(existsSync(process.env.CORVELA_BUILD_DIR + '/testing/test_bridge/test_bridge')));")"
rmdir "$dir/build"
sed -i "1i import { existsSync } from 'node:fs';" "$dir/ui/tests-chromium/a.test.mjs"
cp "$root/Makefile" "$dir/"
printf '#!/bin/sh\n' >"$dir/tools/install-deps.sh"
cp "$dir/tools/install-deps.sh" "$dir/tools/npm-deps.sh"
cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(stand_in NONE)
add_custom_target(test_bridge
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/testing/test_bridge
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tools/install-deps.sh ${CMAKE_BINARY_DIR}/testing/test_bridge/test_bridge)
CMAKE
chmod +x "$dir/tools/"*.sh
out="$(TEST_SHARDS=1 make -C "$dir" --no-print-directory test-pages JOBS=1 2>&1)"
check make-test-pages $? 0 "1 passed, 0 failed" "$out"
grep -q "^ok 1 - the scripted bridge is there$" <<<"$out" || { echo "FAIL make-test-pages: the page test did not pass"; problems=1; }

# The Makefile configures a new build folder for Ninja where it is installed, and a folder configured
# for make stays with make (CMake refuses another generator for it).
generator_of() { sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/build/CMakeCache.txt"; }
if command -v ninja >/dev/null; then
  [ "$(generator_of)" = Ninja ] || { echo "FAIL make-test-pages: a new build folder was configured for $(generator_of), not Ninja"; problems=1; }
fi
rm -rf "$dir/build"
cmake -S "$dir" -B "$dir/build" -G 'Unix Makefiles' >/dev/null
out="$(TEST_SHARDS=1 make -C "$dir" --no-print-directory test-pages JOBS=1 2>&1)"
check make-test-pages-made $? 0 "1 passed, 0 failed" "$out"
[ "$(generator_of)" = "Unix Makefiles" ] || { echo "FAIL make-test-pages-made: the folder configured for make now builds with $(generator_of)"; problems=1; }
exit "$problems"
