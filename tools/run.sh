#!/usr/bin/env bash
# The kit's main job: plottest on the built-in plotter simulator, at this terminal. Options
# after ados's path go to ados. ados's last line is the verdict (pass, fail or interrupted,
# in the words its report and the bench use); this script ends with 0 whatever it is: ados's
# own exit status is for scripts.
set -uo pipefail
ados=$1
shift
mkdir -p build
plot="$(cd build && pwd)/plottest-drawing.svg"
# -v: the start-up lines and the verdict also when standard error is no terminal.
"$ados" -v --plot "$plot" "$@" plottest
status=$?
[ -f "$plot" ] && echo "The simulator's drawing is in $plot" >&2
[ "$status" -gt 1 ] && echo "(ados exit status $status; README lists them)" >&2
exit 0
