#!/usr/bin/env bash
# Runs every suite: host and bridge (ctest), UI units (vitest), the cloud double's own tests, pages in
# headless Chromium against the cloud double, and the real app under Xvfb through WebKitWebDriver.
#
# The suites run side by side. Page test files run several at once, each with its own double on a free
# port, all on one build of the UI. The real-app files are split into shards, each with its own virtual
# display and, where the machine allows it (root), its own network namespace: every app then has the
# port its build names for the cloud double to itself. Every suite runs even when another failed; each
# suite's output is printed whole when it ends, with its time; the exit status says whether all passed.
#
# A green suite ran every test it holds. Each runner's skips are read with their reasons (node's TAP,
# vitest's JSON report, GoogleTest's output in ctest's log) and named in the summary; a suite passes
# with a skip only when its reason is one of `allowed_skips` below, something a machine may really
# lack. A skip for anything else (a build product such as the scripted or test bridge, a bridge action
# or step_facts, or a tool tools/install-deps.sh installs) fails its suite. The page suite fails at
# once without the scripted bridge.
#
# With --with-build (as `make test` runs it) the lint and the build are part of the run, as two more
# suites: the suites that need no program (lint, UI units, the double) start at once, the page suite
# once the scripted bridge is built, the real-app shards once the programs they start are built, and
# the host and bridge tests once everything is. The build folder must be configured already.
#
# Usage: test-all.sh [--with-build] [BUILD [SUITE...]]; SUITE is host-and-bridge, ui-units,
# cloud-double, ui-pages or real-app (all when none is named). TEST_SHARDS sets how many page files
# and real-app shards run at once (default: a quarter of the cores, and at least two real-app shards,
# whose tests mostly wait on the app).
set -uo pipefail
with_build=0
if [ "${1:-}" = "--with-build" ]; then with_build=1; shift; fi
build="${1:-build}"
shift || true
chosen=("$@")
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
case "$build" in /*) export CORVELA_BUILD_DIR="$build" ;; *) export CORVELA_BUILD_DIR="$root/$build" ;; esac
# The doubles the suites start sign update packages with the key this build trusts.
export CLOUD_UPDATE_KEY_DIR="$CORVELA_BUILD_DIR/update-key"

cores="$(nproc)"
shards="${TEST_SHARDS:-$(( cores / 4 ))}"
[ "$shards" -ge 1 ] || shards=1

work="$(mktemp -d "${TMPDIR:-/tmp}/corvela-tests.XXXXXX")"
trap 'rm -rf "$work"' EXIT

wanted() {
  [ "${#chosen[@]}" -eq 0 ] && return 0
  local c
  for c in "${chosen[@]}"; do [ "$c" = "$1" ] && return 0; done
  return 1
}

missing=()
for dir in ui/tests-chromium ui/tests-window testing/cloud; do
  [ -d "$dir" ] || missing+=("$dir")
done
if [ "$with_build" -eq 1 ] || wanted host-and-bridge || wanted real-app; then [ -d "$build" ] || missing+=("$build"); fi
for dir in ui/tests-chromium ui/tests-window testing/cloud; do
  [ -d "$dir" ] && ! ls "$dir"/*.test.mjs >/dev/null 2>&1 && missing+=("$dir/*.test.mjs")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "missing suites: ${missing[*]}" >&2
  exit 1
fi

# Skips a machine may really lack, by the start of their reason: the vendor's secret key in a build
# that trusts it, and LinuxCNC's rs274 where its Debian package cannot be downloaded.
allowed_skips=(
  "this build trusts the vendor's key"
  "LinuxCNC's rs274 could not be fetched"
)

# skips_of NAME: the skips of a suite that ran, one "test<TAB>reason" line each.
skips_of() {
  case "$1" in
    lint | build) ;;
    host-and-bridge)
      # GoogleTest prints "<file>:<line>: Skipped", the reason's lines, then "[  SKIPPED ] Suite.Test (N ms)".
      [ -f "$work/$1.ctest.log" ] && awk '
        /^\[ RUN      \] / { collecting = 0; reason = "" }
        /: Skipped$/ { collecting = 1; reason = ""; next }
        /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
          test = $0
          sub(/^\[  SKIPPED \] /, "", test)
          sub(/ \([0-9]+ ms\)$/, "", test)
          print test "\t" reason
          collecting = 0
          next
        }
        collecting && NF { reason = reason (reason == "" ? "" : " ") $0 }' "$work/$1.ctest.log"
      ;;
    ui-units)
      [ -f "$work/$1.json" ] && node -e '
        const report = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
        for (const file of report.testResults)
          for (const t of file.assertionResults)
            if (!["passed", "failed"].includes(t.status))
              console.log(`${file.name.replace(/.*\/ui\//, "")} > ${t.fullName}\t(${t.status}; vitest gives no reason)`);' "$work/$1.json"
      ;;
    *) sed -nE 's/^ *ok [0-9]+ - (.*) # SKIP ?(.*)$/\1\t\2/p' "$work/$1.log" | sed 's/\\#/#/g' ;;
  esac
}

skip_allowed() {
  local allowed
  for allowed in "${allowed_skips[@]}"; do
    [[ "$1" == "$allowed"* ]] && return 0
  done
  return 1
}

names=()
declare -A pid_of

# The build in stages, each one's end marked by a file in $work: "built-<stage>" when it succeeded,
# "failed-<stage>" when it did not (the stages after a failed one fail with it).
stages=(scripted-bridge programs all)
build_stages() {
  local stage targets priority status=0
  for stage in "${stages[@]}"; do
    # The programs hold up the real-app shards and build at full priority; the test programs build
    # while those shards run, and give way to them.
    case "$stage" in
      scripted-bridge) targets=(--target test_bridge) priority=0 ;;
      programs) targets=(--target programs) priority=0 ;;
      all) targets=() priority=10 ;;
    esac
    if [ "$status" -eq 0 ]; then
      echo "--- building $stage"
      nice -n "$priority" cmake --build "$build" -j "${JOBS:-$cores}" "${targets[@]}"
      status=$?
    fi
    if [ "$status" -eq 0 ]; then touch "$work/built-$stage"; else touch "$work/failed-$stage"; fi
  done
  return "$status"
}

# after STAGE COMMAND...: runs COMMAND once the build has passed STAGE (at once without --with-build).
after() {
  local stage="$1"; shift
  if [ "$with_build" -eq 1 ]; then
    until [ -e "$work/built-$stage" ]; do
      if [ -e "$work/failed-$stage" ]; then
        echo "not run: the build failed"
        return 1
      fi
      sleep 1
    done
  fi
  date +%s >"$work/$suite_name.start"
  "$@"
}

# suite NAME [after STAGE] COMMAND...: starts a suite in the background, its output going to its log;
# its time counts from when it really starts.
suite() {
  local name="$1"; shift
  [ "$name" = lint ] || [ "$name" = build ] || wanted "${name%%-[0-9]*}" || return 0
  names+=("$name")
  date +%s >"$work/$name.start"
  if [ "${1:-}" = after ]; then
    ( suite_name="$name"; after "${@:2}" ) >"$work/$name.log" 2>&1 &
  else
    ( "$@" ) >"$work/$name.log" 2>&1 &
  fi
  pid_of[$name]=$!
}

# Sets `display` to a free X display number, from 90 up, skipping those taken on this machine or
# handed out already (called in this shell, not in a subshell, so that the count goes on). A shard
# starts there, or on the next free display if something took this one meanwhile (in-window.sh).
next_display=90
free_display() {
  while [ -e "/tmp/.X$next_display-lock" ] || [ -e "/tmp/.X11-unix/X$next_display" ]; do
    next_display=$((next_display + 1))
  done
  display="$next_display"
  next_display=$((next_display + 1))
}

# Whether a shard can have a network namespace of its own here.
own_network=0
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then own_network=1; fi
app_shards="$shards"
[ -n "${TEST_SHARDS:-}" ] || [ "$app_shards" -ge 2 ] || app_shards=2
[ "$own_network" -eq 1 ] || app_shards=1

# One shard of the real-app files on display :N, with a window manager and, where the machine allows
# it, a network namespace of its own (tools/in-window.sh).
app_shard() {
  local index="$1" display="$2"
  tools/in-window.sh -n "$display" node --test --test-concurrency=1 --test-shard="$index/$app_shards" tests-window/
}

# The host and bridge tests wait on no page's clock and run at a lower priority: they only take
# longer on a busy machine, while a page or window test starved of the processor misses its waits.
if [ "$with_build" -eq 1 ]; then
  suite lint tools/lint.sh
  suite build build_stages
fi
suite host-and-bridge after all nice -n 10 bash -c "cd '$build' && ctest --output-on-failure -j $cores --timeout 600; status=\$?; cp Testing/Temporary/LastTest.log '$work/host-and-bridge.ctest.log' 2>/dev/null; exit \$status"
suite ui-units bash -c "cd ui && npx vitest run --reporter=default --reporter=json --outputFile.json='$work/ui-units.json'"
suite cloud-double node --test testing/cloud/
scripted_bridge="$CORVELA_BUILD_DIR/testing/test_bridge/test_bridge"
suite ui-pages after scripted-bridge bash -c "if [ ! -x '$scripted_bridge' ]; then echo 'the scripted bridge is not built ($scripted_bridge): make test-pages builds it'; exit 1; fi; cd ui && node tests-chromium/build-app.mjs '$work/ui-dist' && CORVELA_E2E_DIST='$work/ui-dist' node --test --test-concurrency=$shards tests-chromium/"
for i in $(seq 1 "$app_shards"); do
  free_display
  suite "real-app-$i" after programs app_shard "$i" "$display"
done

failed=()
passed=()
times=()
skipped=()
remaining=("${names[@]}")
if [ "${#names[@]}" -eq 0 ]; then
  echo "no such suite: ${chosen[*]}" >&2
  exit 1
fi
while [ "${#remaining[@]}" -gt 0 ]; do
  pids=()
  for name in "${remaining[@]}"; do pids+=("${pid_of[$name]}"); done
  wait -n "${pids[@]}" 2>/dev/null
  still=()
  for name in "${remaining[@]}"; do
    if kill -0 "${pid_of[$name]}" 2>/dev/null; then still+=("$name"); continue; fi
    wait "${pid_of[$name]}"; status=$?
    seconds=$(( $(date +%s) - $(cat "$work/$name.start") ))
    echo
    echo "=== $name ($((seconds / 60)) min $((seconds % 60)) s) ==="
    cat "$work/$name.log"
    times+=("$name $((seconds / 60))m$((seconds % 60))s")
    while IFS=$'\t' read -r skipped_test reason; do
      if skip_allowed "$reason"; then
        skipped+=("$name: $skipped_test (${reason:-no reason given}) [allowed]")
      else
        skipped+=("$name: $skipped_test (${reason:-no reason given}) [fails the suite]")
        echo "skipped, which fails the suite: $skipped_test (${reason:-no reason given})"
        status=1
      fi
    done < <(skips_of "$name")
    if [ "$status" -eq 0 ]; then passed+=("$name"); else failed+=("$name"); fi
  done
  remaining=("${still[@]}")
done

echo
echo "suite times: ${times[*]}"
if [ "${#skipped[@]}" -gt 0 ]; then
  echo "skipped tests:"
  printf '  %s\n' "${skipped[@]}"
fi
echo "suites passed: ${passed[*]:-none}"
echo "suites failed: ${failed[*]:-none}"
echo "${#passed[@]} passed, ${#failed[@]} failed"
[ "${#failed[@]}" -eq 0 ]
