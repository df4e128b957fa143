#!/usr/bin/env bash
# The full check in fast mode with the bench served (--view 0) and one browser reading every
# event, against the same run without --view: wall time from the keys to the end, the
# fastest of three each. view.sh BUILD_DIR [CYCLES]
set -euo pipefail
build=${1:?usage: view.sh BUILD_DIR [CYCLES]}
cycles=${2:-8}
ados=$build/app/ados
[ -x "$ados" ] || { echo "view: $ados is missing; build the preset" >&2; exit 1; }
[ -f "$build/app/pa1175view.so" ] || { echo "view: no bench module; tools/deps.sh run" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keys=$(printf 'N\\r\\r\\r\\r\\r\\rNY%02X\\rK' "$cycles")
goal=1.5

# once [--view]: one run; prints the seconds from the keys to its end.
once() {
  rm -f "$work/keys"
  mkfifo "$work/keys"
  exec 4<>"$work/keys"  # held open, so ados starts and waits for its keys
  "$ados" --fast "$@" plottest <"$work/keys" >"$work/screen" 2>"$work/err" &
  local pid=$! reader=
  if [ $# -gt 0 ]; then
    local url=
    for _ in $(seq 200); do
      url=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/err" || true)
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
    sleep 0.2  # the snapshot is in
  else
    sleep 0.2
  fi
  local start end
  start=$(date +%s.%N)
  printf "$keys" >&4
  wait "$pid" || true
  end=$(date +%s.%N)
  exec 4>&-
  if [ -n "$reader" ]; then
    exec 5>&-
    wait "$reader" 2>/dev/null || true
    grep -q '"type":"verdict"' "$work/events" || { echo "view: the reader missed the verdict" >&2; exit 1; }
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }' 
}

fastest() {
  local best=
  for _ in 1 2 3; do
    local t
    t=$(once "$@")
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

plain=$(fastest)
viewed=$(fastest --view 0)
ratio=$(awk -v v="$viewed" -v p="$plain" 'BEGIN { printf "%.2f", v / p }')
met=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "met" : "MISSED" }')
printf "view: %d cycles of E in fast mode, fastest of 3: %.3f s without --view, %.3f s with one browser reading\n" \
  "$cycles" "$plain" "$viewed"
printf "view: with the bench served: %.2f times the host time (goal at most %.1f): %s\n" "$ratio" "$goal" "$met"
