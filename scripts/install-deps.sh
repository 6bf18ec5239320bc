#!/usr/bin/env bash
# Installs everything the project needs to build, run and test.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev
  qt6-base-dev libgl-dev libxcb-xkb-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  libyaml-cpp-dev libpng-dev zlib1g-dev python3-jsonschema
  xvfb xdotool x11-utils imagemagick socat python3 python3-pytest python3-venv
  python3-pytest-xdist python3-pip python3-setuptools python3-wheel python3-yaml
  tshark chromium firefox-esr stress-ng
  libasio-dev
  g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev
)

# The live view's browser tests drive chromium from Node.js. A Node.js that
# is already there (with its own npm) is kept: Debian's npm would replace it.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # tshark's wireshark-common asks whether non-root users may capture: no.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# puppeteer-core, as pinned in tests/browser/package-lock.json. Without the
# npm registry the live view's browser tests say so and are skipped.
browser_tests=$(dirname "$0")/../tests/browser
if [ ! -d "$browser_tests/node_modules/puppeteer-core" ]; then
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
    echo "install-deps: cannot install puppeteer-core; the live view's browser tests will be skipped" >&2
fi
