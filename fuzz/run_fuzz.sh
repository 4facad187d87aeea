#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan+UBSan) and fuzzes one or all
# targets for a given number of seconds each.
#
#   bash fuzz/run_fuzz.sh TARGET|all SECONDS [PARALLEL]
#
# TARGET: one of fuzz/targets.cmake's (zip_reader, jpeg_decoder, png_decoder,
# conversion, apng_writer, apng_optimiser, inflate, frames2apng_input).
# PARALLEL (default 1): how many targets run at the same time, one core each.
# The growing corpus is kept in build-fuzz/corpus/<target>/, libFuzzer's output
# in build-fuzz/fuzz-logs/<target>.log, and any input that breaks a target in
# build-fuzz/findings/<target>/. Exits non-zero when a target found anything;
# copy such an input into fuzz/regressions/<target>/ once its cause is fixed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
read -ra ALL_TARGETS <<<"$(sed -n '/^set(ZIP2APNG_FUZZ_TARGETS/,/)/p' "$ROOT/fuzz/targets.cmake" |
  tr '\n' ' ' | sed 's/^set(ZIP2APNG_FUZZ_TARGETS *//; s/ *).*//')"
usage() { echo "usage: $0 TARGET|all SECONDS [PARALLEL]  (targets: ${ALL_TARGETS[*]})" >&2; exit 64; }
[[ $# -ge 2 && $# -le 3 ]] || usage
[[ $2 =~ ^[0-9]+$ && $2 -gt 0 ]] || usage
SECONDS_EACH=$2
PARALLEL=${3:-1}
[[ $PARALLEL =~ ^[0-9]+$ && $PARALLEL -gt 0 ]] || usage
if [[ $1 == all ]]; then
  TARGETS=("${ALL_TARGETS[@]}")
elif [[ " ${ALL_TARGETS[*]} " == *" $1 "* ]]; then
  TARGETS=("$1")
else
  usage
fi

BUILD=$ROOT/build-fuzz
cd "$ROOT"
cmake --preset fuzz >/dev/null
cmake --build "$BUILD" -j 4 --target "${TARGETS[@]/%/_fuzzer}" fuzz_seeds

# A dictionary for each target that reads a format: the conversion sees
# archives of pictures, the writer's decode mode sees pictures, frames2apng's
# input archives and lists. The optimiser's target reads plain choices and has
# none.
mkdir -p "$BUILD/dicts"
cat fuzz/dict/zip.dict fuzz/dict/png.dict fuzz/dict/jpeg.dict >"$BUILD/dicts/conversion.dict"
cat fuzz/dict/png.dict fuzz/dict/jpeg.dict >"$BUILD/dicts/apng_writer.dict"
cp fuzz/dict/zip.dict "$BUILD/dicts/zip_reader.dict"
cp fuzz/dict/jpeg.dict "$BUILD/dicts/jpeg_decoder.dict"
cp fuzz/dict/png.dict "$BUILD/dicts/png_decoder.dict"
cp fuzz/dict/zlib.dict "$BUILD/dicts/inflate.dict"
cat fuzz/dict/zip.dict fuzz/dict/json.dict >"$BUILD/dicts/frames2apng_input.dict"

# A failed allocation must come back as a null pointer, so that the code under
# test reports its out-of-memory error instead of the sanitizer aborting. Single
# allocations above 4 GiB fail that way (sizes up to the ZIP reader's 4 GiB are
# set aside untouched and allowed); the resident set is limited, so memory that
# is actually used for nothing is a finding.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=4096:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Fuzzes one target for SECONDS_EACH seconds. libFuzzer stops at its first
# finding; with FUZZ_KEEP_GOING=1 (long local runs) it is restarted on the grown
# corpus until the time is used up, so one finding does not end the run.
run_target() {
  local target=$1
  local corpus=$BUILD/corpus/$target findings=$BUILD/findings/$target log=$BUILD/fuzz-logs/$target.log
  mkdir -p "$corpus" "$findings" "$BUILD/fuzz-logs"
  : >"$log"
  local deadline=$((SECONDS + SECONDS_EACH)) status=0 found=0
  local dictionary=()
  [ -s "$BUILD/dicts/$target.dict" ] && dictionary=(-dict="$BUILD/dicts/$target.dict")
  while :; do
    local left=$((deadline - SECONDS))
    (( left > 0 )) || break
    status=0
    "$BUILD/fuzz/${target}_fuzzer" -max_total_time="$left" -timeout=10 -rss_limit_mb=2560 \
      -malloc_limit_mb=1048576 -print_final_stats=1 "${dictionary[@]}" \
      -artifact_prefix="$findings/" "$corpus" "$BUILD/seeds/$target" >>"$log" 2>&1 || status=$?
    (( status == 0 )) || found=1
    [[ ${FUZZ_KEEP_GOING:-0} == 1 && $status -ne 0 ]] || break
  done
  local execs last
  execs=$(awk '/^stat::number_of_executed_units/ {n += $2} END {print n + 0}' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  if (( found )); then
    echo "FINDING $target: see $log and $findings/"
    grep -E '^==[0-9]+==ERROR|fuzz invariant|^SUMMARY|Test unit written' "$log" | head -n 12 || true
  else
    echo "ok $target: ${SECONDS_EACH}s, $execs execs, last: ${last:-none}"
  fi
  echo "$found" >"$BUILD/fuzz-logs/$target.status"
}

for target in "${TARGETS[@]}"; do
  rm -f "$BUILD/fuzz-logs/$target.status"
  run_target "$target" &
  while (( $(jobs -rp | wc -l) >= PARALLEL )); do wait -n || true; done
done
wait
failed=0
for target in "${TARGETS[@]}"; do
  [[ $(cat "$BUILD/fuzz-logs/$target.status" 2>/dev/null) == 0 ]] || failed=1
done
exit "$failed"
