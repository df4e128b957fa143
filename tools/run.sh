#!/usr/bin/env bash
# The kit's main job: plottest on the built-in plotter simulator, at this terminal. Options
# after ados's path go to ados. It ends with 0 whatever the verdict, which it prints in one
# line: ados's own exit status is for scripts.
set -uo pipefail
ados=$1
shift
mkdir -p build
plot="$(cd build && pwd)/plottest-drawing.svg"
"$ados" --plot "$plot" "$@" plottest
status=$?
case $status in
    0) verdict="pass: no error counted" ;;
    1) verdict="fail: plottest counted errors" ;;
    3) verdict="none: the keys ended while plottest waited for one" ;;
    130) verdict="none: ended by Ctrl-C or Ctrl-T q" ;;
    *) verdict="none: ados ended with status $status (README lists them)" ;;
esac
[ -f "$plot" ] && echo "The simulator's drawing is in $plot" >&2
echo "Verdict: $verdict (ados exit status $status)" >&2
exit 0
