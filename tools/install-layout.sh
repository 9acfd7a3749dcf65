#!/usr/bin/env bash
# Lays out a build as an installed version that updates itself: <root>/versions/<version>/ holds
# corvela, binaries/, webext/ (the web-process extension) and VERSION; <root>/current links to it
# and users start <root>/current/corvela.
set -euo pipefail
build="$1"; root="$2"; version="$3"
dest="$root/versions/$version"
stage="$root/versions/.staging-$version"
rm -rf "$stage"
mkdir -p "$stage/binaries"
install -m 0755 "$build/corvela" "$stage/corvela"
# The bridge and its programs per family of engines, which it becomes.
install -m 0755 "$build"/binaries/glb_optimizer_bridge "$build"/binaries/glb_optimizer_bridge-* "$stage/binaries/"
install -D -m 0644 "$build/webext/libcorvela_webext.so" "$stage/webext/libcorvela_webext.so"
printf '%s\n' "$version" > "$stage/VERSION"
rm -rf "$dest"
mv "$stage" "$dest"
# A new link renamed over the old one, so `current` is never missing.
ln -sfn "versions/$version" "$root/.current-next"
mv -T "$root/.current-next" "$root/current"
echo "installed $version into $root (start $root/current/corvela)"
