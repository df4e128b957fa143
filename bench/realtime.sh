#!/usr/bin/env bash
# A real-time run over a pty at 9600 baud: pa1175sim on the pty, plottest drawing the frame
# three times on ados with the BIOS serial service, then again through int14drv. Compares
# the wall time with the emulated time the run needs, and the processor time with the wall.
# Goals: wall within 5 % of emulated, processor time under 5 % of wall.
set -euo pipefail
build=${1:-build/bench}
ados=$build/app/ados
sim=$build/app/pa1175sim
for binary in "$ados" "$sim"; do
  [ -x "$binary" ] || { echo "realtime: $binary is missing; build the bench preset first" >&2; exit 1; }
done

tmp=$(mktemp -d)
simpid=
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

"$sim" --sim speed=9600 --pty >"$tmp/path" &
simpid=$!
for _ in $(seq 100); do
  [ -s "$tmp/path" ] && break
  sleep 0.05
done
path=$(head -n 1 "$tmp/path")
[ -n "$path" ] || { echo "realtime: pa1175sim printed no pty path" >&2; exit 1; }

# The dialog: not standard, channel 1, 9600 baud, no parity, 1 stop bit, 7 bits, no checksum,
# no stop on error, cyclic with 3 repetitions, subtest 9; K leaves at the next dialog.
keys='N17012NNY039K'
missed=0

run() {
  local label=$1
  shift
  TIMEFORMAT='%R %U %S'
  { time printf '%s' "$keys" | "$ados" --stats --line "1=$path" "$@" >"$tmp/out" 2>"$tmp/err"; } 2>"$tmp/time"
  if ! grep -q '^emulated ' "$tmp/err"; then
    echo "realtime: $label: the run gave no figures:" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  if grep -aq 'ОШИБОК=000' <(iconv -f iso-8859-5 -t utf-8 "$tmp/out") &&
     ! grep -aq 'ОШИБОК=00[1-9]' <(iconv -f iso-8859-5 -t utf-8 "$tmp/out"); then :; else
    echo "realtime: $label: the run counted errors; its figures do not count" >&2
    missed=1
  fi
  local emulated
  emulated=$(sed -n 's/^emulated \([0-9.]*\) s.*/\1/p' "$tmp/err")
  read -r wall user sys <"$tmp/time"
  awk -v label="$label" -v e="$emulated" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
    late = (w - e) / e * 100; cpu = (u + s) / w * 100;
    printf "%-22s emulated %6.3f s  wall %6.3f s  (%+.1f %%, goal within 5 %%)  cpu %.3f s = %.1f %% of wall (goal < 5 %%)\n",
           label, e, w, late, u + s, cpu;
    exit (late > 5 || late < -5 || cpu >= 5) ? 1 : 0 }' || missed=1
}

run "BIOS serial service" plottest
run "int14drv" int14drv plottest

if [ "$missed" -ne 0 ]; then
  echo "realtime: a goal was missed"
else
  echo "realtime: goals met"
fi
