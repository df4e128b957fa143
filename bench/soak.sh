#!/usr/bin/env bash
# Soak: 256 cycles of the full check against a plotter that goes wrong at random (every kind
# of random fault, seeded), through the BIOS service and through int14drv, checked from the
# screen: every error reported and counted once, both counts wrapping at 256, the run ending
# cleanly; and once the faults stop, every cycle clean again. soak.sh BUILD_DIR [SEED]
set -euo pipefail
build=${1:?usage: soak.sh BUILD_DIR [SEED]}
seed=${2:-1175}
ados=$build/app/ados
check=$build/tests/soak/soak_check
for binary in "$ados" "$check"; do
  [ -x "$binary" ] || { echo "soak: $binary is missing; build the preset first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Faults cut most cycles short: 2000 blocks span well under the first half of the run.
faults_until=2000
clean_tail=128
failed=0
# soak LABEL CLEAN ADOS_ARGS...: full dialog on the standard line, 00 repetitions (256
# cycles), subtest E, then K; the last CLEAN cycles must count no error.
soak() {
  local label=$1 clean=$2
  shift 2
  local status=0 verdict=0
  printf 'N\r\r\r\r\r\rNY00\rK' |
    "$ados" --sim fault-rate=8 --sim fault-seed="$seed" --sim break-ms=50 \
      --sim dead-sensors=-x,+y --stats "$@" plottest >"$work/screen" 2>"$work/err" || status=$?
  "$check" 256 "$clean" <"$work/screen" | sed "s/^soak: /soak: $label: /" || verdict=$?
  echo "soak: $label: seed $seed, $(tail -n 1 "$work/err")"
  # Faults were counted, so the verdict is a failure: status 1.
  printf 'soak: %s: ados exit status %d (goal 1)\n' "$label" "$status"
  if [ "$status" -ne 1 ] || [ "$verdict" -ne 0 ]; then failed=1; fi
}
soak "BIOS" 0
soak "BIOS, faults until block $faults_until" "$clean_tail" --sim faults-until=$faults_until
soak "int14drv" 0 int14drv
soak "int14drv, faults until block $faults_until" "$clean_tail" \
  --sim faults-until=$faults_until int14drv
if [ "$failed" -ne 0 ]; then
  echo "soak: FAILED; rerun with: bash bench/soak.sh $build $seed" >&2
  exit 1
fi
