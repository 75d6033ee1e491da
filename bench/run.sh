#!/usr/bin/env bash
# The one command for the benchmarks (not run by CI): builds the programs optimised in
# build-bench, then measures FOLIOS and ARKIV beside pr, expand, cat and ls on the same
# inputs (and FOLIOS printing into a PDF, and zdos-print drawing captures,
# beside paps) and prints Markdown tables with the
# machine and the date, as README's Benchmarks section shows them; then ARKIV over each
# kind of drive beside the container's own lister (member_bench). With a commit as second
# argument, that commit's folios and arkiv are built too (from `git archive`, in a
# temporary folder) and measured in the same rounds.
# Usage: bench/run.sh [build dir] [baseline commit]
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZDOS_TESTS=OFF -DZDOS_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target folios arkiv zdos-print child_peak naive_pager compare_bench collection_bench member_bench capture_bench >/dev/null

if [ -n "${2:-}" ]; then
    baseline="$(mktemp -d "${TMPDIR:-/tmp}/folios-baseline-XXXXXX")"
    trap 'rm -rf "$baseline"' EXIT
    git archive "$2" | tar -x -C "$baseline"
    cmake -S "$baseline" -B "$baseline/build" -DCMAKE_BUILD_TYPE=Release -DZDOS_TESTS=OFF -DZDOS_BENCH=OFF >/dev/null
    cmake --build "$baseline/build" -j2 --target folios arkiv >/dev/null
    export FOLIOS_BASELINE="$baseline/build/folios"
    export ARKIV_BASELINE="$baseline/build/arkiv"
fi

echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); $(uname -sr)"
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
"$build/compare_bench"
echo
# A collection of 200 zipped floppies through the changer, beside unzip and mdir.
"$build/collection_bench"
echo
# Each kind of drive beside its own tool (ARKIV_BASELINE's arkiv in the same rounds).
"$build/member_bench"

# Printer captures into PDF: a 4 MB report beside paps, 1,000 pages of bit images.
"$build/capture_bench"
