#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a bounded time: fuzz.sh [SECONDS_EACH]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
cmake --preset fuzz >/dev/null
# The fuzzers alone: the tests in this preset are never run, and building them doubles the time.
names=()
for source in fuzz/fuzz_*.cpp; do names+=("$(basename "$source" .cpp)"); done
cmake --build --preset fuzz --target "${names[@]}"
for name in "${names[@]}"; do
  target=build/fuzz/fuzz/$name
  corpus=fuzz/corpus/${name#fuzz_}
  work=build/fuzz/corpus/${name#fuzz_}
  artifacts=build/fuzz/artifacts/${name#fuzz_}/
  mkdir -p "$work" "$artifacts"
  echo "fuzz: $name for ${seconds}s"
  # Crashes, hangs and slow inputs land under build/, not in the tree.
  "$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=0 \
    -artifact_prefix="$artifacts" "$work" "$corpus" 2>&1 | tail -n 2
done
