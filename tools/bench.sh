#!/usr/bin/env bash
# Builds the benchmarks in release and runs them: the pieces with Google Benchmark, then the
# whole runs, each figure beside its goal.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build/bench/bench/kit_bench --benchmark_counters_tabular=true
