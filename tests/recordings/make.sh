#!/bin/sh
# Makes the recordings replayed by tests/e2e/replay_test.cpp: pa1175sim on a pty stands in for
# a plotter with a fault, ados runs plottest on it in real time, pa1175sim keeps the line.
# Run from the source tree after a build: tests/recordings/make.sh [BUILD_DIR]
set -eu
build=${1:-build/default}
out=$(dirname "$0")
sim="$build/app/pa1175sim"
ados="$build/app/ados"

# NAME KEYS SIM-OPTIONS...
record() {
    name=$1 keys=$2
    shift 2
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    "$sim" --pty --record "$out/$name.jsonl" "$@" >"$fifo" 2>/dev/null &
    pid=$!
    read -r pty <"$fifo"
    rm -f "$fifo"
    printf "$keys" | "$ados" --line "1=$pty" plottest >/dev/null 2>&1 || true
    kill "$pid"
    wait "$pid" || true
    echo "$name: $(wc -l <"$out/$name.jsonl") lines"
}

# The drawing takes no time, so the full check is short.
record clean-full-check 'Y\rK' --sim pen-speed=0
record parity-error 'Y9\rK' --sim line-error=parity@3
# The frame block goes out from about 0.2 s to 0.4 s after the simulator starts.
record power-off-mid-block 'Y9\rK' --panel 300:power-off --panel 1300:power-on
record speed-mismatch 'Y9\rK' --sim line=1200,7N1
