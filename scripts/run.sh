#!/usr/bin/env bash
# Sets everything up and runs the simulator with the demo host, which plays
# the start-up animation and then drives a live menu. Without a display the
# simulator runs headless and keeps panel.png up to date. Arguments go to the
# simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ZOPSimulator zopdemohost

display_reachable() {
  [ -n "${WAYLAND_DISPLAY:-}" ] || { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }
}

view=()
if ! display_reachable; then
  echo "No display: running headless; $PWD/panel.png shows the panel, redrawn every second (Ctrl-C ends)."
  view=(-headless -snapshot panel.png)
fi

exec ./build/ZOPSimulator -host build/zopdemohost "${view[@]}" "$@"
