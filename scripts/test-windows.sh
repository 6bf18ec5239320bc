#!/usr/bin/env bash
# Cross-builds for 64-bit Windows with MinGW-w64 what runs there so far (the
# host library, the demo host, the headless program's event loop and
# platform, the whole-file writes, the panel's layers up to the devices, the
# line and the checker, the TCP link, picture files and the built-in artwork)
# and runs their tests under Wine, in a Wine prefix of its own.
#
#   scripts/test-windows.sh [BUILD_DIR]      (default: build-windows)
#
# What is built once is kept in the build folder: GoogleTest built for
# Windows from Debian's sources (libgtest-dev ships them), libpng and yaml-cpp
# built from Debian's source packages (scripts/windows-libraries.sh; the first
# run fetches them), and the Wine prefix. The built-in artwork is painted by
# the painter built for this machine, in BUILD_DIR/painter. Ends with CTest's
# summary.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath -m "${1:-build-windows}")
jobs=${ZOP_JOBS:-$(nproc)}
toolchain=$source_dir/cmake/mingw-w64-x86_64.cmake
deps=$build/deps

export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
# Wine's first start asks for its Mono and Gecko add-ons; none are needed.
export WINEDLLOVERRIDES="mscoree,mshtml="

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Line tables are all the debug information a test run reads.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# Only Asio's own headers: the host's /usr/include must stay out of reach of
# the cross-compiler.
asio_headers() {
  mkdir -p "$deps/asio"
  ln -sfn /usr/include/asio "$deps/asio/asio"
  ln -sfn /usr/include/asio.hpp "$deps/asio/asio.hpp"
}

googletest() {
  [ -f "$deps/lib/cmake/GTest/GTestConfig.cmake" ] && return
  echo "== GoogleTest for Windows (once)"
  cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${flags[@]}" -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
  cmake --build "$deps/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$deps/googletest-build" >/dev/null
}

# libpng and yaml-cpp for Windows, built from Debian's source packages once.
windows_libraries() {
  "$source_dir/scripts/windows-libraries.sh" "$deps" "$toolchain"
}

# The built-in artwork is painted with Qt, which the Windows build has not: a
# painter built for this machine paints it, the one the Linux build uses.
artwork_painter() {
  echo "== artwork painter for this machine"
  cmake -S . -B "$build/painter" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOP_DESKTOP=OFF -DZOP_BENCHMARKS=OFF >/dev/null
  cmake --build "$build/painter" --target bake_artwork -j "$jobs" >/dev/null
}

wine_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return
  echo "== Wine prefix (once)"
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
}

mkdir -p "$build"
asio_headers
googletest
windows_libraries
artwork_painter
wine_prefix

echo "== building for Windows"
cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  "${flags[@]}" -DZOP_BENCHMARKS=OFF -DZOP_DESKTOP=OFF \
  -DASIO_INCLUDE_DIR="$deps/asio" -DGTest_DIR="$deps/lib/cmake/GTest" \
  -DPNG_LIBRARY="$deps/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$deps/include" \
  -Dyaml-cpp_DIR="$deps/lib/cmake/yaml-cpp" \
  -DZOP_ARTWORK_PAINTER="$build/painter/tools/artwork/bake_artwork" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build "$build" -j "$jobs"

echo "== tests under Wine"
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" || status=$?
wineserver --kill 2>/dev/null || true
exit "$status"
