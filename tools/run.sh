#!/usr/bin/env bash
# The kit's main job: plottest on the built-in plotter simulator, at this terminal.
set -uo pipefail
ados=$1
mkdir -p build
plot="$(cd build && pwd)/plottest-drawing.svg"
"$ados" --plot "$plot" plottest
status=$?
echo "The simulator's drawing is in $plot" >&2
exit $status
