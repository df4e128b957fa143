#!/usr/bin/env bash
# Whole processes, as a script that runs the kit in a loop pays for them: the full check E
# (`printf 'Y\rK' | ados plottest`) from exec to exit, and `ados --version` against /bin/true.
# Each figure is a ratio of runs made side by side in this one run, so a loaded machine slows
# both sides alike; the fastest of each is the one least disturbed.
# Goals: the full check at least 4 000 times the real line, `ados --version` within 3 ms of
# /bin/true, peak resident memory of the full check under 6 MiB. process.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: process.sh BUILD_DIR [RUNS]}
runs=${2:-20}
ados=$build/app/ados
for binary in "$ados" /bin/true /usr/bin/time; do
  [ -x "$binary" ] || { echo "process: $binary is missing; run tools/deps.sh bench and build the preset" >&2; exit 1; }
done
[ -n "${EPOCHREALTIME:-}" ] || { echo "process: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Y\rK' >"$work/keys"

# The emulated time of the check, and that it runs right.
status=0
"$ados" --stats plottest <"$work/keys" >"$work/screen" 2>"$work/err" || status=$?
emulated=$(sed -n 's/^emulated \([0-9.]*\) s,.*/\1/p' "$work/err")
if [ "$status" -ne 0 ] || [ -z "$emulated" ]; then
  echo "process: the full check went wrong (exit status $status):" >&2
  cat "$work/err" >&2
  exit 1
fi

# Microseconds of one run of "$@" with standard input from $input.
input=/dev/null
micros() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" <"$input" >/dev/null 2>&1 || true
  t1=$EPOCHREALTIME
  echo $(((${t1/./} - ${t0/./})))
}
: >"$work/times"
for ((i = 0; i < runs; i++)); do
  input=/dev/null
  t=$(micros /bin/true)
  v=$(micros "$ados" --version)
  input=$work/keys
  c=$(micros "$ados" plottest)
  echo "$t $v $c" >>"$work/times"
done
/usr/bin/time -f %M -o "$work/peak" "$ados" plottest <"$work/keys" >/dev/null 2>&1

awk -v emulated="$emulated" -v runs="$runs" -v peak="$(cat "$work/peak")" '
  NR == 1 || $1 < t { t = $1 } NR == 1 || $2 < v { v = $2 } NR == 1 || $3 < c { c = $3 }
  END {
    ratio = emulated * 1e6 / c;
    printf "process: full check E as a whole process, fastest of %d: %.1f ms for %.3f s emulated\n",
           runs, c / 1000, emulated;
    printf "process: full check: %.0f times faster than the real line (goal at least 4000): %s\n",
           ratio, (ratio >= 4000 ? "met" : "MISSED");
    printf "process: ados --version %.2f ms, /bin/true %.2f ms: %.2f ms more, %.2f times (goal within 3 ms): %s\n",
           v / 1000, t / 1000, (v - t) / 1000, v / t, (v - t <= 3000 ? "met" : "MISSED");
    printf "process: full check: peak resident memory %.1f MiB (goal under 6 MiB): %s\n",
           peak / 1024, (peak < 6144 ? "met" : "MISSED");
    exit (ratio >= 4000 && v - t <= 3000 && peak < 6144) ? 0 : 3;
  }' "$work/times" || echo "process: goals missed (see above)"
echo "process: machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
