#!/usr/bin/env bash
# Builds the benchmarks in release and runs them: the pieces with Google Benchmark, then each
# whole-run script bench/*.sh, every figure beside its goal.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build/bench/bench/kit_bench --benchmark_counters_tabular=true
for script in bench/*.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$script")"
  bash "$script" build/bench
done
