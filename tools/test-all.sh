#!/usr/bin/env bash
# Runs every suite: host and bridge (ctest), UI units (vitest), pages in headless Chromium against
# the cloud double, and the real app under Xvfb through WebKitWebDriver. Every suite runs even when
# an earlier one failed; the exit status says whether all passed.
set -uo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
export CORVELA_BUILD_DIR="$root/$build"
failed=()
passed=()

suite() {
  local name="$1"; shift
  echo
  echo "=== $name ==="
  if "$@"; then passed+=("$name"); else failed+=("$name"); fi
}

suite host-and-bridge bash -c "cd '$build' && ctest --output-on-failure -j \$(nproc) --timeout 300"
suite ui-units bash -c "cd ui && npx vitest run"
suite cloud-double bash -c "node --test testing/cloud/"
if [ -d ui/e2e ] && ls ui/e2e/*.test.mjs >/dev/null 2>&1; then
  suite ui-pages bash -c "cd ui && node --test --test-concurrency=1 e2e/"
fi
if [ -d ui/e2e-app ] && ls ui/e2e-app/*.test.mjs >/dev/null 2>&1; then
  # A window manager runs on the virtual display so that maximising and restoring really happen.
  suite real-app xvfb-run -a -s '-screen 0 1600x1000x24' bash -c \
    "openbox >/dev/null 2>&1 & wm=\$!; sleep 0.5; cd ui && node --test --test-concurrency=1 e2e-app/; status=\$?; kill \$wm; exit \$status"
fi

echo
echo "suites passed: ${passed[*]:-none}"
echo "suites failed: ${failed[*]:-none}"
echo "${#passed[@]} passed, ${#failed[@]} failed"
[ "${#failed[@]}" -eq 0 ]
