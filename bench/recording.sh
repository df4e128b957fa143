#!/usr/bin/env bash
# Keeping a line and playing it back, as whole processes: the full check E
# (`printf 'Y\rK' | ados plottest`) from exec to exit, plain, with `--record FILE` (a new file
# each run, removed between runs) and against its recording (`--line 1=replay:FILE`). The three
# take turns in one loop, so a loaded machine slows each alike; the figures are medians.
# Goals: recording at most 5 % above plain; the replay no slower than plain.
# recording.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: recording.sh BUILD_DIR [RUNS]}
runs=${2:-60}
ados=$build/app/ados
[ -x "$ados" ] || { echo "recording: $ados is missing; build the preset" >&2; exit 1; }
[ -n "${EPOCHREALTIME:-}" ] || { echo "recording: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Y\rK' >"$work/keys"

# The three sessions run right, and the replay is the recorded one.
"$ados" plottest <"$work/keys" >"$work/plain.out" 2>"$work/err" ||
  { echo "recording: the plain full check went wrong:" >&2; cat "$work/err" >&2; exit 1; }
"$ados" --record "$work/kept.jsonl" plottest <"$work/keys" >"$work/recorded.out" 2>"$work/err" ||
  { echo "recording: the recorded full check went wrong:" >&2; cat "$work/err" >&2; exit 1; }
"$ados" --line "1=replay:$work/kept.jsonl" plottest <"$work/keys" >"$work/replayed.out" \
  2>"$work/err" || { echo "recording: the replay went wrong:" >&2; cat "$work/err" >&2; exit 1; }
if ! cmp -s "$work/plain.out" "$work/recorded.out" || ! cmp -s "$work/plain.out" "$work/replayed.out"; then
  echo "recording: the three sessions' screens differ" >&2
  exit 1
fi

# Microseconds of one run of "$@" with the keys on standard input.
micros() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" <"$work/keys" >/dev/null 2>&1 || true
  t1=$EPOCHREALTIME
  echo $(((${t1/./} - ${t0/./})))
}
# One of the three, by its number: plain, recorded, replayed.
session() {
  case $1 in
    0) micros "$ados" plottest ;;
    1) micros "$ados" --record "$work/new.jsonl" plottest ;;
    2) micros "$ados" --line "1=replay:$work/kept.jsonl" plottest ;;
  esac
}
: >"$work/times"
for ((i = 0; i < runs; i++)); do
  # Each takes each place in turn, so none always follows the same one.
  for ((j = 0; j < 3; j++)); do
    s=$(((i + j) % 3))
    t[s]=$(session "$s")
    rm -f "$work/new.jsonl"
  done
  echo "${t[0]} ${t[1]} ${t[2]}" >>"$work/times"
done

median() { cut -d' ' -f"$1" "$work/times" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
awk -v p="$(median 1)" -v r="$(median 2)" -v k="$(median 3)" -v runs="$runs" \
  -v bytes="$(wc -c <"$work/kept.jsonl")" '
  BEGIN {
    printf "recording: full check E as whole processes, medians of %d interleaved runs: plain %.2f ms, recorded %.2f ms, replayed %.2f ms (the recording %d bytes)\n",
           runs, p / 1000, r / 1000, k / 1000, bytes;
    more = (r - p) * 100 / p;
    printf "recording: recorded %+.1f %% (goal at most 5 %%): %s\n", more, (more <= 5 ? "met" : "MISSED");
    printf "recording: replayed %+.1f %% (goal no slower than plain): %s\n", (k - p) * 100 / p,
           (k <= p ? "met" : "MISSED");
    exit (more <= 5 && k <= p) ? 0 : 3;
  }' || echo "recording: goals missed (see above)"
echo "recording: machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
