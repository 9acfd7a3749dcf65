#!/usr/bin/env bash
# Runs test files again and again on two busy cores, to tell a test that fails now and then on sound
# code from one that holds: every run under `taskset -c CORES` while one busy loop spins on the first
# of those cores, as a small CI machine shared with other work is. Not part of `make test`.
#
# Usage: stress.sh [-n RUNS] [-c CORES] [-b BUILD] FILE...
#   FILE   a test file: ui/tests-window/*.test.mjs (the real app, on a display of its own, see
#          tools/in-window.sh), ui/tests-chromium/*.test.mjs (pages in headless Chromium; the UI is
#          built once first), testing/cloud/*.test.mjs, or a vitest file under ui/ (*.test.ts, *.test.tsx)
#   RUNS   how many times each file runs (10); the files take turns, one run at a time
#   CORES  the two cores (0,1); the busy loop takes the first
#   BUILD  the build folder the window and page tests run against (build)
# Prints each run as it ends, then each file's passes and the first failure of each: its failing
# tests and the lines that follow the first of them. Every run's output is kept in a folder it names.
# The exit status says whether every run passed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=10
cores=0,1
build=build
while getopts "n:c:b:" option; do
  case "$option" in
    n) runs="$OPTARG" ;;
    c) cores="$OPTARG" ;;
    b) build="$OPTARG" ;;
    *) sed -n '6,15s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ "$#" -eq 0 ]; then
  sed -n '6,15s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
case "$build" in /*) ;; *) build="$root/$build" ;; esac
export CORVELA_BUILD_DIR="$build"
export CLOUD_UPDATE_KEY_DIR="$build/update-key"
# A run that hangs is ended, and counts as a failure.
run_limit="${STRESS_RUN_LIMIT_S:-1800}"

# The files, from the checkout's root.
files=()
for given in "$@"; do
  file="$(realpath -m --relative-to="$root" "$given")"
  [ -f "$root/$file" ] || file="$(realpath -m --relative-to="$root" "$root/$given")"
  if [ ! -f "$root/$file" ]; then
    echo "no such test file: $given" >&2
    exit 2
  fi
  files+=("$file")
done

work="$(mktemp -d "${TMPDIR:-/tmp}/corvela-stress.XXXXXX")"
busy_core="${cores%%[,-]*}"
taskset -c "$busy_core" bash -c 'while :; do :; done' &
busy=$!
trap 'kill "$busy" 2>/dev/null' EXIT

dist=""
for file in "${files[@]}"; do
  if [[ "$file" == ui/tests-chromium/* ]] && [ -z "$dist" ]; then
    dist="$work/ui-dist"
    echo "building the pages once for every page run ($dist)"
    (cd "$root/ui" && node tests-chromium/build-app.mjs "$dist") >"$work/ui-dist.log" 2>&1 || {
      cat "$work/ui-dist.log" >&2
      exit 1
    }
  fi
done

# command_of FILE: the command that runs FILE, from ui/ or the root as the suite runs it.
command_of() {
  local file="$1"
  case "$file" in
    ui/tests-window/*.test.mjs) echo "tools/in-window.sh node --test --test-concurrency=1 ${file#ui/}" ;;
    ui/tests-chromium/*.test.mjs) echo "cd ui && CORVELA_E2E_DIST='$dist' node --test ${file#ui/}" ;;
    testing/cloud/*.test.mjs) echo "node --test $file" ;;
    ui/*.test.ts | ui/*.test.tsx) echo "cd ui && npx vitest run ${file#ui/}" ;;
    *) return 1 ;;
  esac
}
for file in "${files[@]}"; do
  command_of "$file" >/dev/null || {
    echo "not a test file this script runs: $file" >&2
    exit 2
  }
done

# The failing tests of a run's log and what follows the first of them (node's TAP or vitest's report).
first_failure() {
  local log="$1" first
  first="$(grep -nE '^ *not ok [0-9]+ - |^ *(FAIL|×) ' "$log" | head -n 1 | cut -d: -f1)"
  if [ -z "$first" ]; then
    tail -n 30 "$log"
    return
  fi
  grep -E '^ *not ok [0-9]+ - |^ *(FAIL|×) ' "$log" | head -n 8
  echo "  ..."
  sed -n "${first},$((first + 40))p" "$log"
}

declare -A passes first_failed
echo "$runs runs of ${#files[@]} file(s) on cores $cores, a busy loop on core $busy_core; logs in $work"
for run in $(seq 1 "$runs"); do
  for file in "${files[@]}"; do
    log="$work/$(basename "$file").$run.log"
    start=$(date +%s)
    (cd "$root" && timeout -k 30 "$run_limit" taskset -c "$cores" bash -c "$(command_of "$file")") >"$log" 2>&1
    status=$?
    seconds=$(($(date +%s) - start))
    if [ "$status" -eq 0 ]; then
      passes[$file]=$((${passes[$file]:-0} + 1))
      echo "run $run  $file: passed (${seconds} s)"
    else
      [ "$status" -eq 124 ] && echo "ended after $run_limit s" >>"$log"
      [ -n "${first_failed[$file]:-}" ] || first_failed[$file]="$log"
      echo "run $run  $file: FAILED (${seconds} s, status $status, $log)"
    fi
  done
done

echo
echo "=== $runs runs each on cores $cores, one busy loop on core $busy_core ==="
all=0
for file in "${files[@]}"; do
  echo "$file: ${passes[$file]:-0} of $runs passed"
  if [ -n "${first_failed[$file]:-}" ]; then
    all=1
    echo "  first failure ($(basename "${first_failed[$file]}")):"
    first_failure "${first_failed[$file]}" | sed 's/^/    /'
  fi
done
echo "logs: $work"
exit "$all"
