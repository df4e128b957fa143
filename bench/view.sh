#!/usr/bin/env bash
# The full check in fast mode with the bench served (--view 0) and one browser reading every
# event, against the same run without --view: wall time from the keys to the end of the
# process, read from bash's own clock (no fork inside the timed window). Runs with and without
# alternate, so a machine that slows down for a while weighs on both; the figure is the median
# of the ratios of each pair, beside the fastest of each.
# Also the start and stop of the server alone (a session whose keyboard is closed at once).
# view.sh BUILD_DIR [CYCLES [RUNS]]: 8 cycles by default, as bench/fullrun.sh runs the full
# check; CYCLES 1 is one full check as the dialog's standard answers run it, where the fixed
# cost of stopping the server (about a millisecond) weighs most.
set -euo pipefail
build=${1:?usage: view.sh BUILD_DIR [CYCLES [RUNS]]}
cycles=${2:-8}
runs=${3:-15}
ados=$build/app/ados
[ -x "$ados" ] || { echo "view: $ados is missing; build the preset" >&2; exit 1; }
[ -f "$build/app/pa1175view.so" ] || { echo "view: no bench module; tools/deps.sh run" >&2; exit 1; }
if [ "$cycles" -lt 1 ] || [ "$cycles" -gt 255 ]; then
  echo "view: CYCLES must be 1 to 255" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keys=$(printf 'N\\r\\r\\r\\r\\r\\rNY%02X\\rK' "$cycles")
goal=1.2
[ "$cycles" -ge 64 ] && goal=1.1  # the fixed cost weighs less on a long run

[ -n "${EPOCHREALTIME:-}" ] || { echo "view: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }

# once [--view 0]: one run; prints the microseconds from the keys to its end.
once() {
  rm -f "$work/keys"
  mkfifo "$work/keys"
  exec 4<>"$work/keys"  # held open, so ados starts and waits for its keys
  "$ados" --fast "$@" plottest <"$work/keys" >"$work/screen" 2>"$work/err" &
  local pid=$! reader=
  if [ $# -gt 0 ]; then
    local url=
    for _ in $(seq 300); do
      url=$(grep -o -m1 'the bench: http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/err" | sed 's/^the bench: //' || true)
      [ -n "$url" ] && break
      sleep 0.01
    done
    [ -n "$url" ] || { echo "view: ados printed no address: $(cat "$work/err")" >&2; exit 1; }
    local port=${url#http://127.0.0.1:}
    port=${port%%/*}
    exec 5<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET /events?token=%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n' "${url#*token=}" "$port" >&5
    cat <&5 >"$work/events" &
    reader=$!
  fi
  sleep 0.2  # started, and the reader has its snapshot
  local start end
  start=${EPOCHREALTIME/./}
  printf "$keys" >&4
  wait "$pid" || true
  end=${EPOCHREALTIME/./}
  exec 4>&-
  if [ -n "$reader" ]; then
    exec 5>&-
    wait "$reader" 2>/dev/null || true
    grep -q '"type":"verdict"' "$work/events" || { echo "view: the reader missed the verdict" >&2; exit 1; }
  fi
  echo $((end - start))
}

# bare [--view 0]: start and end with nothing to do; prints the microseconds.
bare() {
  local start end
  start=${EPOCHREALTIME/./}
  "$ados" --fast "$@" plottest </dev/null >/dev/null 2>&1 || true
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}

fastest() { sort -n | head -1; }

: >"$work/plain"
: >"$work/viewed"
: >"$work/bare"
: >"$work/bareview"
for ((i = 0; i < runs; i++)); do
  once >>"$work/plain"
  once --view 0 >>"$work/viewed"
  bare >>"$work/bare"
  bare --view 0 >>"$work/bareview"
done
plain=$(fastest <"$work/plain")
viewed=$(fastest <"$work/viewed")
# The median of each pair's ratio: a pair runs side by side, so the machine's load weighs on
# both of its runs alike.
ratio=$(paste "$work/viewed" "$work/plain" | awk '{ print $1 / $2 }' | sort -g |
  awk '{ r[NR] = $1 } END { printf "%.2f", (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }')
met=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "met" : "MISSED" }')
printf "view: %d cycle(s) of E in fast mode, fastest of %d: %.1f ms without --view, %.1f ms with one browser reading\n" \
  "$cycles" "$runs" "$(awk -v t="$plain" 'BEGIN { print t / 1000 }')" "$(awk -v t="$viewed" 'BEGIN { print t / 1000 }')"
printf "view: with the bench served: %.2f times the host time, median of %d pairs (goal at most %.1f): %s\n" \
  "$ratio" "$runs" "$goal" "$met"
printf "view: starting and stopping the server (not in the figures above): %.1f ms more than %.1f ms\n" \
  "$(awk -v a="$(fastest <"$work/bareview")" -v b="$(fastest <"$work/bare")" 'BEGIN { print (a - b) / 1000 }')" \
  "$(awk -v b="$(fastest <"$work/bare")" 'BEGIN { print b / 1000 }')"
[ "$met" = met ]
