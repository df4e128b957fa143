#!/usr/bin/env bash
# pa1175sim left alone: on a pty, on a network port, and on a pty with --view (no browser).
# Counts the times it went to sleep and woke (the voluntary context switches of all of its
# threads) over a window
# of SECONDS (10 by default), after a second to settle, and its processor time then.
# Goal: at most one wake-up a second on every kind of port.
set -euo pipefail
build=${1:-build/bench}
seconds=${2:-10}
sim=$build/app/pa1175sim
[ -x "$sim" ] || { echo "idle: $sim is missing; build the bench preset first" >&2; exit 1; }

tmp=$(mktemp -d)
simpid=
cleanup() {
  if [ -n "$simpid" ]; then
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Every thread's, the bench server's included.
switches() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

worst=0
measure() {
  local name=$1
  shift
  "$sim" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null &
  simpid=$!
  for _ in $(seq 100); do
    [ -s "$tmp/out" ] && break
    sleep 0.05
  done
  [ -s "$tmp/out" ] || { echo "idle: pa1175sim $* printed no port" >&2; cat "$tmp/err" >&2; exit 1; }
  sleep 1
  local s0 t0 s1 t1
  s0=$(switches "$simpid")
  t0=$(ticks "$simpid")
  sleep "$seconds"
  s1=$(switches "$simpid")
  t1=$(ticks "$simpid")
  kill "$simpid"
  wait "$simpid" || true
  simpid=
  local woke=$((s1 - s0))
  local rate
  rate=$(awk -v n="$woke" -v s="$seconds" 'BEGIN { printf "%.2f", n / s }')
  printf '%-28s %6d wake-ups in %d s (%s a second), %d ticks of processor time\n' \
    "$name" "$woke" "$seconds" "$rate" $((t1 - t0))
  if awk -v r="$rate" -v w="$worst" 'BEGIN { exit !(r > w) }'; then worst=$rate; fi
}

measure "--pty" --pty
measure "--listen rfc2217://" --listen rfc2217://127.0.0.1:0
measure "--listen tcp://" --listen tcp://127.0.0.1:0
measure "--pty --view" --pty --view 0
if awk -v w="$worst" 'BEGIN { exit !(w <= 1) }'; then
  echo "idle: at most $worst wake-ups a second: within the goal of 1"
else
  echo "idle: $worst wake-ups a second: over the goal of 1" >&2
  exit 1
fi
