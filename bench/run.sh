#!/usr/bin/env bash
# The one command for the benchmarks (not run by CI): builds the programs optimised in
# build-bench, then measures FOLIOS and ARKIV beside pr, cat and ls on the same inputs
# (and FOLIOS printing into a PDF beside paps) and prints a Markdown table with the
# machine and the date, as README's Benchmarks section shows it. Usage: bench/run.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZDOS_TESTS=OFF -DZDOS_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target folios arkiv child_peak compare_bench >/dev/null

echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); $(uname -sr)"
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
"$build/compare_bench"
