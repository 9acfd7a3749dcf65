#!/usr/bin/env bash
# Makes LinuxCNC's stand-alone G-code interpreter (rs274) runnable without installing LinuxCNC:
# installing it would pull in systemd and a real-time stack. The Debian package is downloaded and
# unpacked into a cache folder once; later runs reuse it. Prints the path of a wrapper that runs
# rs274 with the unpacked libraries. Exits 3 (and says why on stderr) when the package cannot be had.
set -euo pipefail
cache="${RS274_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvela/rs274}"
wrapper="$cache/run-rs274"
mkdir -p "$(dirname "$cache")"
# One fetch at a time when tests run in parallel.
exec 9>"$cache.lock"
flock 9
if [ -x "$wrapper" ] && "$wrapper" --version-check >/dev/null 2>&1; then
  echo "$wrapper"
  exit 0
fi
if ! command -v apt-get >/dev/null || ! command -v dpkg >/dev/null; then
  echo "rs274: apt-get and dpkg are needed to fetch linuxcnc-uspace" >&2
  exit 3
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt's download user cannot write into root's temporary folders; a world-writable one avoids its warning.
chmod 0777 "$work"
if ! (cd "$work" && apt-get download -q linuxcnc-uspace >&2); then
  echo "rs274: apt-get download linuxcnc-uspace failed (no package lists or no network)" >&2
  exit 3
fi
rm -rf "$cache/root"
mkdir -p "$cache"
dpkg -x "$work"/linuxcnc-uspace_*.deb "$cache/root"
cat > "$wrapper.tmp" <<WRAP
#!/usr/bin/env bash
# rs274 from the unpacked linuxcnc-uspace package.
if [ "\${1:-}" = "--version-check" ]; then exec test -x "$cache/root/usr/bin/rs274"; fi
export LD_LIBRARY_PATH="$cache/root/usr/lib\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}"
exec "$cache/root/usr/bin/rs274" "\$@"
WRAP
chmod +x "$wrapper.tmp"
mv "$wrapper.tmp" "$wrapper"
echo "$wrapper"
