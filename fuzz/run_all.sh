#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build over its corpus for a bounded time.
#
#   fuzz/run_all.sh <fuzz-build-dir> <seconds-per-target>
#   FUZZ_RUNS=10000000 fuzz/run_all.sh build-fuzz 0     # by executions instead
#
# A target is an executable named <area>_fuzz anywhere in the build dir; its
# seed corpus is fuzz/corpus/<area>/ (read, never written: new inputs go to a
# scratch folder in the build dir). Crash inputs land in
# <build-dir>/fuzz-artifacts/<area>/. Prints one line per target and exits
# non-zero when any target found a fault.
#
# Memory: a target that exceeds its resident limit, or asks for one block
# larger than its allocation limit, has found a fault. The picture load's
# budget is 32 MB of decoded pixels, its largest single block the surface, so
# a few bytes that make it claim more are reported (ASan's own overhead stays
# well inside the resident limit).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 <fuzz-build-dir> <seconds-per-target>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t targets < <(find "$build" -type f -name '*_fuzz' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets (*_fuzz) in $build: nothing to run"
  exit 0
fi

limits=(-max_total_time="$seconds")
if [ -n "${FUZZ_RUNS:-}" ]; then limits=(-runs="$FUZZ_RUNS"); fi

failed=0
printf '%-28s %14s %10s %8s  %s\n' target executions exec/s seconds result
for target in "${targets[@]}"; do
  name=$(basename "$target")
  area=${name%_fuzz}
  scratch="$build/fuzz-scratch/$area"
  artifacts="$build/fuzz-artifacts/$area"
  log="$build/fuzz-logs/$area.log"
  mkdir -p "$scratch" "$artifacts" "$(dirname "$log")"
  seeds=()
  if [ -d "$here/corpus/$area" ]; then seeds=("$here/corpus/$area"); fi
  start=$(date +%s)
  # The picture targets' limit is meant for what one input makes the decoder
  # claim: ASan's quarantine of freed blocks (256 MB by default) would count
  # against it too and end a long run for no input's fault, so it is kept small.
  asan=${ASAN_OPTIONS:-}
  case "$area" in
    gif | gif_decoder | picture)
      memory=(-rss_limit_mb=512 -malloc_limit_mb=48)
      asan="${asan:+$asan:}quarantine_size_mb=32"
      ;;
    *) memory=(-rss_limit_mb=2048) ;;
  esac
  status=0
  ASAN_OPTIONS=$asan "$target" "${limits[@]}" "${memory[@]}" -print_final_stats=1 -timeout=10 \
    -artifact_prefix="$artifacts/" "$scratch" "${seeds[@]}" >"$log" 2>&1 || status=$?
  took=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  result=ok
  if [ "$status" -ne 0 ]; then
    result="FAULT (exit $status; see $log and $artifacts)"
    failed=1
  fi
  printf '%-28s %14s %10s %8s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "$took" "$result"
done
exit $failed
