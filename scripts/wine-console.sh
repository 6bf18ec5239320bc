#!/usr/bin/env bash
# Runs a Windows program under Wine with a console of its own (a
# pseudo-terminal as its standard input), as a program started from a
# console window has one: Ctrl+C, Ctrl+Break and the console's close reach
# only the processes of a console. Its output goes where this script's goes,
# untouched by the terminal, and its exit status is this script's.
set -euo pipefail
exec 3>&1 4>&2
exec script -qefc "$(printf '%q ' wine "$@") >&3 2>&4" /dev/null >/dev/null
