#!/usr/bin/env bash
# Installs every system package the build and the tests need. Idempotent: does nothing when all are present.
set -euo pipefail
PKGS=(
  g++ cmake make ninja-build pkg-config git ca-certificates curl
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth xdotool imagemagick
  fonts-noto-cjk fonts-noto-color-emoji chromium chromium-headless-shell dbus-daemon dbus-x11 libnotify-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev libsqlite3-dev libbrotli-dev libzip-dev libexpat1-dev
  libsodium-dev libasio-dev libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev
  libassimp-dev libcgal-dev libeigen3-dev libmeshoptimizer-dev libopencv-dev
  libocct-data-exchange-dev libocct-modeling-algorithms-dev libtbb-dev libmosquitto-dev prusa-slicer
  admesh assimp-utils openbox nodejs npm clang-format
  libopenvdb-dev libpolyclipping-dev mosquitto python3-pyftpdlib python3-openssl libboost-python1.74.0
  libarchive-dev
  lld
  minisign
  xclip
  sqlite3
  x11-utils
  f3d
  iproute2
  proftpd-core proftpd-mod-crypto
)
# Packages whose own scripts start a network service and enable it at boot, which the tests never
# want: proftpd-core would serve FTP on port 21 to the machine's users (proftpd-mod-crypto, its TLS,
# depends on it, so it goes the same way). The tests run such programs
# themselves, from configs of their own, inside network namespaces of their own. These packages are
# installed with a policy-rc.d that refuses every start (invoke-rc.d and deb-systemd-invoke ask it),
# and their services are disabled after.
NO_SERVICE_PKGS=(proftpd-core proftpd-mod-crypto)
NO_SERVICE_UNITS=(proftpd)
# The UI's locked tools (Vite 8, jsdom 27, ESLint 10) need Node 20.19+ on 20, 22.13+ on 22, or 24+;
# Debian 12's own nodejs is 18. Checked before `npm ci` (tools/npm-deps.sh), which would fail obscurely.
check_node() {
  local version major minor
  version="$(node --version 2>/dev/null || true)"
  IFS=. read -r major minor _ <<<"${version#v}"
  if [[ "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ ]] &&
    { [ "$major" -ge 24 ] || { [ "$major" -eq 22 ] && [ "$minor" -ge 13 ]; } || { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; }; }; then
    return 0
  fi
  echo "Node.js ${version:-(none)} cannot run the UI's tools: they need 20.19 or newer on 20, 22.13 or newer on 22, or 24 and newer (Debian 12's own nodejs is 18). Install one of those (nodejs.org, NodeSource) and run make again." >&2
  exit 1
}
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from elsewhere on the machine; only install them through apt when absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=(); for p in "${missing[@]}"; do case "$p" in nodejs|npm) ;; *) filtered+=("$p");; esac; done
  missing=("${filtered[@]}")
fi
if [ "${#missing[@]}" -eq 0 ]; then check_node; exit 0; fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages (run as root to install): ${missing[*]}" >&2; exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
plain=() quiet=()
for p in "${missing[@]}"; do
  if [[ " ${NO_SERVICE_PKGS[*]} " == *" $p "* ]]; then quiet+=("$p"); else plain+=("$p"); fi
done
[ "${#plain[@]}" -eq 0 ] || apt-get install -y -q --no-install-recommends "${plain[@]}"
if [ "${#quiet[@]}" -gt 0 ]; then
  policy=/usr/sbin/policy-rc.d
  if [ -e "$policy" ]; then
    apt-get install -y -q --no-install-recommends "${quiet[@]}"
  else
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
    apt-get install -y -q --no-install-recommends "${quiet[@]}"
    rm -f "$policy"
    trap - EXIT
  fi
  # A policy-rc.d the machine had already may allow the start: stopped then.
  for unit in "${NO_SERVICE_UNITS[@]}"; do
    invoke-rc.d "$unit" stop >/dev/null 2>&1 || true
    deb-systemd-helper disable "$unit.service" >/dev/null 2>&1 || true
    update-rc.d "$unit" disable >/dev/null 2>&1 || true
  done
fi
check_node
