#!/usr/bin/env bash
# A real-time run over a pty at 9600 baud: pa1175sim on the pty, plottest drawing the frame
# three times on ados with the BIOS serial service, then through int14drv, then with a
# terminal as standard input; then waits for a plotter that answers nothing. Compares the
# wall time with the emulated time the run needs on the built-in simulator, and the
# processor time with the wall time.
# Goals: wall within 1 % of emulated, processor time under 3 % of wall.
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

# "emulated S.SSS s, host S.SSS s, ..." of --stats: field 1 or 2.
stat() { sed -n "s/.*emulated \([0-9.]*\) s, host \([0-9.]*\) s.*/\\$2/p" <<<"$1"; }

# Wall time is the session's own (--stats "host") against the emulated time the run needs;
# processor time is the whole process's, against the process's wall time.
figures() {
  local label=$1 needed=$2 host=$3 wall user sys
  read -r wall user sys <"$tmp/time"
  awk -v label="$label" -v e="$needed" -v h="$host" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
    late = (h - e) / e * 100; cpu = (u + s) / w * 100;
    printf "%-20s needs %6.3f s  wall %6.3f s (%+.1f %%, goal within 1 %%)  cpu %.3f s in %.3f s = %.1f %% (goal < 3 %%)\n",
           label, e, h, late, u + s, w, cpu;
    exit (late > 1 || late < -1 || cpu >= 3) ? 1 : 0 }' || missed=1
}

# What a run needs: its emulated time on the built-in simulator, in fast mode.
needed() {
  printf '%s' "$keys" | "$ados" --stats --sim speed=9600 "$@" 2>&1 >/dev/null | grep '^emulated ' || true
}

run() {
  local label=$1
  shift
  local reference
  reference=$(needed "$@")
  TIMEFORMAT='%R %U %S'
  { time printf '%s' "$keys" | "$ados" --stats --line "1=$path" "$@" >"$tmp/out" 2>"$tmp/err"; } 2>"$tmp/time"
  if ! grep -q '^emulated ' "$tmp/err" || [ -z "$reference" ]; then
    echo "realtime: $label: the run gave no figures:" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  # The tally's error count is the only count followed by ", ".
  if grep -ao '=[0-9][0-9][0-9], ' "$tmp/out" | grep -vq '=000, '; then
    echo "realtime: $label: the run counted errors; its figures do not count" >&2
    missed=1
  fi
  figures "$label" "$(stat "$reference" 1)" "$(stat "$(grep '^emulated ' "$tmp/err")" 2)"
}

run "BIOS serial service" plottest
run "int14drv" int14drv plottest

# The same on a terminal (script gives ados a pty as standard input), the last key typed a
# while after the run, so the figures include a wait at the prompt in raw mode.
if command -v script >/dev/null; then
  TIMEFORMAT='%R %U %S'
  { time { printf '%s' "${keys%K}"; sleep 6.5; printf 'K'; } |
      script -qfec "$ados --stats --line 1=$path plottest" /dev/null >"$tmp/out"; } 2>"$tmp/time"
  stats=$(grep -a 'emulated [0-9.]* s, host' "$tmp/out" | tr -d '\r' || true)
  if [ -z "$stats" ]; then
    echo "realtime: on a terminal: the run gave no figures" >&2
    missed=1
  else
    # The run needs what it needs on a pipe, and the wait for the last key on top.
    figures "on a terminal" "$(stat "$stats" 1)" "$(stat "$stats" 2)"
  fi
else
  echo "realtime: script (bsdutils) is missing; the terminal run is left out"
fi

# A plotter that answers nothing (switched to manual): five seconds of the PC's waits for it,
# which must sleep, not spin.
"$sim" --sim state=manual --pty >"$tmp/silent" &
silentpid=$!
for _ in $(seq 100); do
  [ -s "$tmp/silent" ] && break
  sleep 0.05
done
TIMEFORMAT='%R %U %S'
{ time printf 'Y4' | timeout -s TERM 5 "$ados" --line "1=$(head -n 1 "$tmp/silent")" plottest \
    >/dev/null 2>&1 || true; } 2>"$tmp/time"
kill "$silentpid" 2>/dev/null || true
wait "$silentpid" 2>/dev/null || true
read -r wall user sys <"$tmp/time"
awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
  cpu = (u + s) / w * 100;
  printf "%-20s waits %6.3f s  cpu %.3f s = %.1f %% (goal < 3 %%)\n", "silent plotter", w, u + s, cpu;
  exit cpu >= 3 ? 1 : 0 }' || missed=1

if [ "$missed" -ne 0 ]; then
  echo "realtime: a goal was missed"
else
  echo "realtime: goals met"
fi
