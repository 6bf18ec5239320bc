#!/usr/bin/env bash
# Builds for 64-bit Windows (MinGW-w64) the libraries Debian ships no MinGW
# build of, from Debian's own source packages, and installs them into a
# prefix. zlib needs no build: Debian ships it (libz-mingw-w64-dev).
#
#   scripts/windows-libraries.sh PREFIX TOOLCHAIN_FILE
#
# Each source package is pinned to one Debian version, and the SHA-256 of
# each of its files is checked before anything is unpacked: code fetched from
# the network is never built unchecked. Debian's archive keeps only the
# current version of a package: once a point release has replaced the pinned
# one, the archive's current version is built instead, checked by apt against
# Debian's signed index, and the run says so (pin it anew). Debian's patches (libpng's security
# fixes among them) are applied as Debian applies them. What is fetched and
# built is kept under PREFIX, so only the first run pays. Fetching is bounded:
# a network that does not answer fails the run with a message, it does not
# hang it.
set -euo pipefail
prefix=$(realpath -m "$1")
toolchain=$(realpath "$2")
jobs=${ZOP_JOBS:-$(nproc)}
apt_dir=$prefix/debian-sources
fetch_seconds=${ZOP_FETCH_SECONDS:-300}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

fail() {
  echo "windows-libraries: $*" >&2
  exit 1
}

# apt with a source list, package lists and cache of its own under PREFIX
# (the system's apt configuration and state are left alone), bounded in time.
apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root
  -o Acquire::http::Timeout=30 -o Acquire::Retries=2 -o Acquire::Languages=none)
private_apt() {
  timeout "$fetch_seconds" apt-get -qq "${apt_options[@]}" "$@" >/dev/null
}

# Debian's list of source packages, fetched afresh whenever a library is to
# be built, so that a new pin finds its version.
source_index() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    >"$apt_dir/sources.list"
  private_apt update -o APT::Update::Error-Mode=any ||
    fail "cannot fetch Debian's list of source packages (no network, or no answer within ${fetch_seconds} s)"
}

# Fetches PACKAGE=VERSION into DOWNLOAD and checks "SHA256 FILE" lines
# against what came; where the archive no longer has that version, fetches
# its current one instead (apt checks it against the signed index).
fetch_source() {
  local package=$1 version=$2 checksums=$3 download=$4
  if (cd "$download" && private_apt source --download-only "$package=$version"); then
    (cd "$download" && sha256sum --check --strict --quiet <<<"$checksums") ||
      fail "$package $version: the files fetched are not the ones pinned in $0; nothing was built"
    return
  fi
  (cd "$download" && private_apt source --download-only "$package") ||
    fail "cannot fetch Debian's source package $package (no network, or no answer within" \
      "${fetch_seconds} s)"
  echo "windows-libraries: $package $version has left Debian's archive; built its current" \
    "version, $(basename "$download"/*.dsc .dsc), checked by apt (pin it in $0)" >&2
}

# Fetches PACKAGE=VERSION (see fetch_source) and unpacks it, with Debian's
# patches applied, into DEST.
debian_source() {
  local package=$1 version=$2 checksums=$3 dest=$4
  local download=$apt_dir/$package-$version
  [ -d "$dest" ] && return
  source_index
  rm -rf "$download"
  mkdir -p "$download"
  fetch_source "$package" "$version" "$checksums" "$download"
  rm -rf "$dest.partial"
  mkdir -p "$(dirname "$dest")"
  local dsc
  dsc=$(echo "$download"/*.dsc)
  dpkg-source --no-copy -x "$dsc" "$dest.partial" >"$download/unpack.log" 2>&1 ||
    fail "$package $version: cannot unpack the source package: $(tail -3 "$download/unpack.log")"
  mv "$dest.partial" "$dest"
}

# Builds Debian's source package PACKAGE=VERSION (pinned by CHECKSUMS) with
# CMake for Windows and installs it into PREFIX, unless this very version is
# there already: a new pin builds afresh.
library() {
  local package=$1 version=$2 checksums=$3
  shift 3
  local built=$prefix/built/${package}_$version
  [ -f "$built" ] && return
  echo "== $package $version for Windows (once)"
  debian_source "$package" "$version" "$checksums" "$prefix/src/${package}_$version"
  cmake -S "$prefix/src/${package}_$version" -B "$prefix/build/${package}_$version" -G Ninja \
    "${launcher[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$prefix/build/${package}_$version" -j "$jobs" >/dev/null
  cmake --install "$prefix/build/${package}_$version" >/dev/null
  mkdir -p "$prefix/built"
  touch "$built"
}

[ -f /usr/x86_64-w64-mingw32/lib/libz.a ] ||
  fail "zlib for Windows is missing: run scripts/install-deps.sh (libz-mingw-w64-dev)"

# Debian's security fixes are among libpng's patches.
library libpng1.6 1.6.39-2+deb12u5 "\
7b86211030a34deb6b0a2cd7e1d9db0fe92443fd30cab537fb89b1e7f7c9f188  libpng1.6_1.6.39-2+deb12u5.dsc
a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441  libpng1.6_1.6.39.orig.tar.gz
ab14906eda9fddf14cbb1e589b9ba7439c22e233dc3c5e3cf9356c9625565a82  libpng1.6_1.6.39-2+deb12u5.debian.tar.xz" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF

library yaml-cpp 0.7.0+dfsg-8 "\
94bd9098d501f91c2570c8e8cb98d46bc6de7627c30e9f94ebb39dc0cd2d65c2  yaml-cpp_0.7.0+dfsg-8.dsc
dc63708605404e0b963e0ca3a9619d1c8270eda2839603e6fa0384e5e51e5312  yaml-cpp_0.7.0+dfsg.orig.tar.xz
d2d09d2e54215b5865d5dfd4a92ec887c261f9c19c0b2521303647505127163e  yaml-cpp_0.7.0+dfsg-8.debian.tar.xz" \
  -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
  -DYAML_CPP_BUILD_CONTRIB=OFF
