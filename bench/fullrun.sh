#!/usr/bin/env bash
# Whole runs of the full check in fast mode, through the BIOS service and through int14drv:
# host time per cycle, emulated time against host time, peak memory of ados; every figure
# beside its goal. fullrun.sh BUILD_DIR [CYCLES]
set -euo pipefail
build=${1:?usage: fullrun.sh BUILD_DIR [CYCLES]}
cycles=${2:-8}
ados=$build/app/ados
check=$build/tests/soak/soak_check
for binary in "$ados" "$check" /usr/bin/time; do
  [ -x "$binary" ] || { echo "fullrun: $binary is missing; run tools/deps.sh and build the preset" >&2; exit 1; }
done
if [ "$cycles" -lt 1 ] || [ "$cycles" -gt 255 ]; then
  echo "fullrun: CYCLES must be 1 to 255" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keys=$(printf 'N\\r\\r\\r\\r\\r\\rNY%02X\\rK' "$cycles")
peak_goal_kib=16384
missed=0

# run NAME MIN_RATIO PROGRAM...: one whole run, its figures and their goals.
run() {
  local name=$1 goal=$2
  shift 2
  local status=0
  printf "$keys" | /usr/bin/time -v -o "$work/time" "$ados" --stats "$@" >"$work/screen" \
    2>"$work/err" || status=$?
  if [ "$status" -ne 0 ] || ! "$check" "$cycles" <"$work/screen" >"$work/check" ||
    ! grep -q ' 0 errors reported' "$work/check"; then
    echo "fullrun: $name: the run went wrong (exit status $status):" >&2
    cat "$work/check" "$work/err" >&2
    exit 1
  fi
  local stats peak
  stats=$(grep '^emulated ' "$work/err")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  awk -v name="$name" -v cycles="$cycles" -v goal="$goal" -v peak="$peak" \
    -v peakGoal="$peak_goal_kib" -v stats="$stats" 'BEGIN {
      split(stats, f, " ");  # emulated S s, host S s, N serial calls, N port accesses
      emulated = f[2]; host = f[5]; calls = f[7]; ports = f[10];
      ratio = (host > 0) ? emulated / host : 0;
      printf "fullrun: %s, %d cycles of E: host %.4f s per cycle, emulated %.3f s per cycle\n",
             name, cycles, host / cycles, emulated / cycles;
      printf "fullrun: %s: %.0f times faster than the real line (goal at least %d): %s\n",
             name, ratio, goal, (ratio >= goal ? "met" : "MISSED");
      printf "fullrun: %s: peak resident memory %.1f MiB (goal under %d MiB): %s\n",
             name, peak / 1024, peakGoal / 1024, (peak < peakGoal ? "met" : "MISSED");
      printf "fullrun: %s: %d serial calls, %d port accesses per cycle\n",
             name, calls / cycles, ports / cycles;
      exit (ratio >= goal && peak < peakGoal) ? 0 : 3;
    }' || missed=1
}

run "BIOS service" 1000 plottest
run "int14drv" 200 int14drv plottest
echo "fullrun: machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
[ "$missed" -eq 0 ] || echo "fullrun: goals missed (see above)"
