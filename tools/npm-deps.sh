#!/usr/bin/env bash
# Installs a Node project's packages from its lock file when they are missing or older than the lock.
set -euo pipefail
dir="$1"
cd "$dir"
stamp=node_modules/.package-lock.json
if [ -f "$stamp" ] && [ "$stamp" -nt package-lock.json ] && [ "$stamp" -nt package.json ]; then exit 0; fi
echo "npm ci in $dir"
npm ci --no-audit --no-fund --loglevel=error
touch "$stamp"
