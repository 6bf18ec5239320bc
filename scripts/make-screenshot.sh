#!/usr/bin/env bash
# Makes docs/panel.png: the simulator's window with the demo host's status
# screen, on a private X server. Builds first; everything it starts is stopped
# again by its process id, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ZOPSimulator zopdemohost

output=docs/panel.png
settle_seconds=8   # lets the demo's speed trend grow a few bars
wait_limit=200     # tenths of a second, for each thing waited for

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# Polls a command until it succeeds, at most wait_limit times.
wait_for() {
  local what=$1
  shift
  for _ in $(seq "$wait_limit"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "make-screenshot: gave up waiting for $what" >&2
  exit 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
pids+=($!)
wait_for "Xvfb" test -s "$scratch/display"
export DISPLAY=":$(cat "$scratch/display")"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# In the scratch directory: no flash.bin, so the demo installs and plays its animation.
(cd "$scratch" && exec "$OLDPWD/build/ZOPSimulator" -port "$port" >simulator.log 2>&1) &
pids+=($!)
./build/zopdemohost "tcp:127.0.0.1:$port" >"$scratch/host.log" 2>&1 &
pids+=($!)

find_window() {
  window=$(xdotool search --onlyvisible --name '^ZOPSimulator$' 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
wait_for "the simulator's window" find_window

# The status screen has a black title bar along the LCD's top row and more
# than two colours (the start-up animation has two, the install screen no
# title bar).
status_screen_shown() {
  import -window "$window" "$scratch/window.ppm" 2>/dev/null || return 1
  local colours title_red
  colours=$(convert "$scratch/window.ppm" -crop 256x160+33+68 +repage -unique-colors -format %w info:)
  title_red=$(convert "$scratch/window.ppm" -crop 256x1+33+68 +repage -format '%[fx:maxima.r]' info:)
  [ "$colours" -gt 2 ] && [ "$title_red" = 0 ]
}
wait_for "the output of the power-up response" grep -q "Showing startup screen" "$scratch/simulator.log"
wait_for "the status screen" status_screen_shown
sleep "$settle_seconds"

mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
echo "make-screenshot: wrote $output"
