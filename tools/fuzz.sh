#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a bounded time: fuzz.sh [SECONDS_EACH]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in build/fuzz/fuzz/fuzz_*; do
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  work=build/fuzz/corpus/${name#fuzz_}
  artifacts=build/fuzz/artifacts/${name#fuzz_}/
  mkdir -p "$work" "$artifacts"
  echo "fuzz: $name for ${seconds}s"
  # Crashes, hangs and slow inputs land under build/, not in the tree.
  "$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=0 \
    -artifact_prefix="$artifacts" "$work" "$corpus" 2>&1 | tail -n 2
done
