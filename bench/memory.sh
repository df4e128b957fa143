#!/usr/bin/env bash
# Memory over a long session: full checks of E in fast mode, 256 cycles a run, the dialog
# answered again for each run, without --report: peak resident memory from start to exit and
# how it compares with a session of a hundredth of the cycles. Nothing is kept per cycle, so
# the two stay within a few hundred KiB of each other.
# Goal: 100 000 cycles under 6 MiB peak. memory.sh BUILD_DIR [CYCLES]
set -euo pipefail
build=${1:?usage: memory.sh BUILD_DIR [CYCLES]}
cycles=${2:-100000}
ados=$build/app/ados
check=$build/tests/soak/soak_check
for binary in "$ados" "$check" /usr/bin/time; do
  [ -x "$binary" ] || { echo "memory: $binary is missing; run tools/deps.sh and build the preset" >&2; exit 1; }
done
[ "$cycles" -ge 100 ] || { echo "memory: CYCLES must be at least 100" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
goal_kib=6144

# keys N: the dialog's answers for N cycles, runs of 256 (00) and the rest, then K.
keys() {
  local left=$1
  while [ "$left" -gt 0 ]; do
    local run=$((left >= 256 ? 256 : left))
    printf 'N\r\r\r\r\r\rNY%02X\r' $((run % 256))
    left=$((left - run))
  done
  printf 'K'
}

# peak N: peak resident KiB of a session of N cycles, checked from its screen.
peak() {
  keys "$1" >"$work/keys"
  local status=0
  /usr/bin/time -f %M -o "$work/peak" "$ados" plottest <"$work/keys" >"$work/screen" 2>"$work/err" ||
    status=$?
  local tallies
  tallies=$(grep -ao '=[0-9][0-9][0-9]'$'\r' "$work/screen" | wc -l || true)
  if [ "$status" -ne 0 ] || [ "$tallies" -lt "$1" ]; then
    echo "memory: the session of $1 cycles went wrong (exit status $status, $tallies tallies):" >&2
    tail -n 5 "$work/err" >&2
    exit 1
  fi
  cat "$work/peak"
}

small=$(peak $((cycles / 100)))
start=$EPOCHREALTIME
large=$(peak "$cycles")
end=$EPOCHREALTIME
awk -v small="$small" -v large="$large" -v cycles="$cycles" -v goal="$goal_kib" \
  -v secs="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" 'BEGIN {
  printf "memory: %d cycles of E without --report (%.0f s): peak resident %.2f MiB; %d cycles: %.2f MiB (%+.0f KiB)\n",
         cycles, secs, large / 1024, cycles / 100, small / 1024, large - small;
  printf "memory: %d cycles under %d MiB peak: %s\n", cycles, goal / 1024, (large < goal ? "met" : "MISSED");
  exit (large < goal) ? 0 : 3 }' || echo "memory: goal missed (see above)"
