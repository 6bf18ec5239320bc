#!/usr/bin/env bash
# Sets everything up and runs the simulator. Arguments go to the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ZOPSimulator
exec ./build/ZOPSimulator "$@"
