#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each of them for a bounded time, starting
# from its corpus in fuzz/corpus/<target>/ (grown by long runs and kept minimised with
# -merge=1; copied, so the repository's corpus stays as it is). Inputs are scheduled by
# their time too (-entropic_scale_per_exec_time), so the few slow ones (a full ARKIV
# catalogue) are still mutated but do not take most of the minute. Stops with a failure at the first finding and names the input that
# caused it. Usage: fuzz/run.sh [seconds per target, default 60] [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build="${2:-build-fuzz}"
targets=(folios_command_tail_fuzz folios_print_fuzz arkiv_session_fuzz cd_volume_fuzz zip_drive_fuzz lzh_drive_fuzz packed_drive_fuzz cue_sheet_fuzz
         fat_volume_fuzz imd_image_fuzz td0_image_fuzz archive_member_fuzz drive_factory_fuzz
         pdf_grid_fuzz zip_shrink_fuzz zip_reduce_fuzz zip_implode_fuzz zip_deflate64_fuzz zip_bzip2_fuzz zip_lzma_fuzz
         collection_scan_fuzz escp_interpreter_fuzz)

# The memory each target may take (-rss_limit_mb), so that an input that swells the
# product is a finding: the sanitizers' own share (about 35 MB, freed memory held back
# at most 8 MB), the host's 32 MB bound, and for the archive readers the largest
# dictionary or window an input may state (256 MiB). The programs' whole runs keep a
# loose limit: their memory is counted by the allocation tests instead.
declare -A rss_limit=(
  [cd_volume_fuzz]=96 [zip_drive_fuzz]=96 [lzh_drive_fuzz]=96 [cue_sheet_fuzz]=96 [fat_volume_fuzz]=96
  [imd_image_fuzz]=96 [td0_image_fuzz]=96 [escp_interpreter_fuzz]=96
  [zip_shrink_fuzz]=96 [zip_reduce_fuzz]=96 [zip_implode_fuzz]=96 [zip_deflate64_fuzz]=96 [zip_bzip2_fuzz]=96 [zip_lzma_fuzz]=96
  [packed_drive_fuzz]=384 [archive_member_fuzz]=384 [drive_factory_fuzz]=384 [collection_scan_fuzz]=384
)

CXX=clang++ cmake -S . -B "$build" -DZDOS_FUZZ=ON -DZDOS_TESTS=OFF -DZDOS_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/findings"
  cp -r "fuzz/corpus/$target/." "$work/$target/corpus/"
  echo "fuzzing $target for ${seconds}s"
  if ! ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:quarantine_size_mb=8 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="${rss_limit[$target]:-2048}" -print_final_stats=1 \
      -entropic_scale_per_exec_time=1 \
      -artifact_prefix="$work/$target/findings/" "$work/$target/corpus" 2>"$work/$target/log"; then
    tail -n 60 "$work/$target/log"
    for finding in "$work/$target/findings/"*; do
      [ -e "$finding" ] || continue
      kept="fuzz/findings-$target-$(basename "$finding")"
      cp "$finding" "$kept"
      echo "finding of $target kept as $kept (hex below); make it a regression test in tests/hardening"
      od -An -tx1 "$kept" | head -n 20
    done
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/$target/log" || true
done
echo "fuzzing found nothing"
