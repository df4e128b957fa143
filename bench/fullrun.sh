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

# run NAME MIN_RATIO PROGRAM...: whole runs, the fastest of `repeats`, and the goals. The
# fastest is the figure least disturbed by whatever else the machine is doing.
repeats=3
run() {
  local name=$1 goal=$2
  shift 2
  : >"$work/stats"
  local i status
  for ((i = 0; i < repeats; i++)); do
    status=0
    printf "$keys" | /usr/bin/time -v -o "$work/time" "$ados" --stats "$@" >"$work/screen" \
      2>"$work/err" || status=$?
    if [ "$status" -ne 0 ] || ! "$check" "$cycles" <"$work/screen" >"$work/check" ||
      ! grep -q ' 0 errors reported' "$work/check"; then
      echo "fullrun: $name: the run went wrong (exit status $status):" >&2
      cat "$work/check" "$work/err" >&2
      exit 1
    fi
    echo "$(grep '^emulated ' "$work/err") $(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")" \
      >>"$work/stats"
  done
  # Each line: emulated S s, host S s, N serial calls, N port accesses PEAK_KIB
  awk -v name="$name" -v cycles="$cycles" -v goal="$goal" -v peakGoal="$peak_goal_kib" \
    -v repeats="$repeats" '
    { if (NR == 1 || $5 < host) { emulated = $2; host = $5; calls = $7; ports = $10 }
      if ($13 > peak) peak = $13 }
    END {
      ratio = (host > 0) ? emulated / host : 0;
      printf "fullrun: %s, %d cycles of E, fastest of %d: host %.4f s per cycle, emulated %.3f s per cycle\n",
             name, cycles, repeats, host / cycles, emulated / cycles;
      printf "fullrun: %s: %.0f times faster than the real line (goal at least %d): %s\n",
             name, ratio, goal, (ratio >= goal ? "met" : "MISSED");
      printf "fullrun: %s: peak resident memory %.1f MiB (goal under %d MiB): %s\n",
             name, peak / 1024, peakGoal / 1024, (peak < peakGoal ? "met" : "MISSED");
      printf "fullrun: %s: %d serial calls, %d port accesses per cycle\n",
             name, calls / cycles, ports / cycles;
      exit (ratio >= goal && peak < peakGoal) ? 0 : 3;
    }' "$work/stats" || missed=1
}

run "BIOS service" 30000 plottest
run "int14drv" 20000 int14drv plottest
echo "fullrun: machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$missed" -eq 0 ] || echo "fullrun: goals missed (see above)"
