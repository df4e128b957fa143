#!/usr/bin/env bash
# Soak: 256 cycles of the full check against a plotter that goes wrong at random (every kind
# of random fault, seeded), checked from the screen: every error reported and counted once,
# both counts wrapping at 256, the run ending cleanly. soak.sh BUILD_DIR [SEED]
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

# Full dialog on the standard line, 00 repetitions (256 cycles), subtest E, then K.
status=0
printf 'N\r\r\r\r\r\rNY00\rK' |
  "$ados" --sim fault-rate=8 --sim fault-seed="$seed" --sim break-ms=50 --sim dead-sensors=-x,+y \
    --stats plottest >"$work/screen" 2>"$work/err" || status=$?
verdict=0
"$check" 256 <"$work/screen" || verdict=$?
echo "soak: seed $seed, $(tail -n 1 "$work/err")"
printf 'soak: ados exit status %d (goal 0)\n' "$status"
if [ "$status" -ne 0 ] || [ "$verdict" -ne 0 ]; then
  echo "soak: FAILED; rerun with: bash bench/soak.sh $build $seed" >&2
  exit 1
fi
