#!/usr/bin/env bash
# Builds the benchmarks in release and runs them: the pieces with Google Benchmark, then each
# whole-run script bench/*.sh, every figure beside its goal. BASE_BUILD=DIR: bench/sidebyside.py
# puts that build's figures beside these.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build/bench/bench/kit_bench --benchmark_counters_tabular=true
# Two builds side by side when BASE_BUILD names another build of the bench preset.
python3 bench/sidebyside.py build/bench ${BASE_BUILD:+"$BASE_BUILD"}
for script in bench/*.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$script")"
  bash "$script" build/bench
done
