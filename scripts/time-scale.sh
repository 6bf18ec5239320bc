#!/usr/bin/env bash
# Prints how many times longer than on a quiet machine a test may wait for an
# event before it calls the wait a hang (ZOP_TEST_TIME_SCALE): 2 for the load
# the test scripts put on the machine themselves, 4 on a machine of 4 cores
# or fewer, and one more for every core's worth of load already there.
#
#   bash scripts/time-scale.sh [EXTRA_LOAD]
#
# EXTRA_LOAD counts load the caller is about to add (e.g. a stress run).
set -euo pipefail
cores=$(nproc)
scale=2
[ "$cores" -gt 4 ] || scale=4
load=$(cut -d ' ' -f 1 /proc/loadavg)
echo $((scale + (${load%.*} + ${1:-0}) / cores))
