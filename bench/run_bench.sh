#!/usr/bin/env bash
# Whole-run benchmark: builds the Release converter and the bare works, then times
# the converter, the bare works, ffmpeg and Pillow on archives (see bench/README.md).
#
#   bash bench/run_bench.sh [--rounds N] [--tools LIST] [--yardstick auto|jpeg|png]
#                           [--baseline [NAME=]ZIP2APNG]... [--build-dir DIR] [ARCHIVE...]
#
# An ARCHIVE is a path, "sample" (../shared/bench/sample-600x600-60f.zip beside the
# project's root), a kind of bench/make_archives.py (png-rgb8, jpeg-411, ...; made
# from the sample into BUILD_DIR/bench-archives/ when missing), or "all" (the sample
# and every kind). Default: the sample when present, else demo/demo.zip. Each
# --baseline converter is timed beside the product and its out.apng compared.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-bench-run"
jobs=4
passed=()
requested=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
    --rounds|--tools|--yardstick|--baseline) passed+=("$1" "$2"); shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) requested+=("$1"); shift ;;
  esac
done

python=/usr/bin/python3  # Debian's, which has python3-pil
[ -x "$python" ] || python=$(command -v python3)
sample="$root/../shared/bench/sample-600x600-60f.zip"
kinds=$("$python" -B -c 'import sys; sys.path.insert(0, sys.argv[1]); import make_archives; print(*make_archives.KINDS)' \
          "$root/bench" 2>/dev/null || true)
[ ${#requested[@]} -gt 0 ] || requested=(default)

archives=()
to_make=()
for name in "${requested[@]}"; do
  case "$name" in
    default) if [ -f "$sample" ]; then archives+=("$(realpath "$sample")"); else archives+=("$root/demo/demo.zip"); fi ;;
    sample) archives+=("$(realpath "$sample")") ;;
    all) archives+=("$(realpath "$sample")")
         for kind in $kinds; do archives+=("$build_dir/bench-archives/$kind.zip"); to_make+=("$kind"); done ;;
    *) if [ -f "$name" ]; then archives+=("$(realpath "$name")")
       elif [[ " $kinds " == *" $name "* ]]; then archives+=("$build_dir/bench-archives/$name.zip"); to_make+=("$name")
       else echo "run_bench.sh: $name is neither a file nor a kind of archive (${kinds:-make_archives.py needs Pillow and numpy})" >&2; exit 2
       fi ;;
  esac
done

missing=()
for kind in ${to_make[@]+"${to_make[@]}"}; do
  [ -f "$build_dir/bench-archives/$kind.zip" ] || missing+=("$kind")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ -f "$sample" ] || { echo "run_bench.sh: $sample is missing; the archives are made from it" >&2; exit 1; }
  echo "making ${missing[*]} in $build_dir/bench-archives" >&2
  "$python" "$root/bench/make_archives.py" "$sample" "$build_dir/bench-archives" "${missing[@]}" >/dev/null
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "building zip2apng and the bare works (Release) in $build_dir" >&2
if ! { cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZIP2APNG_TESTS=OFF \
         -DZIP2APNG_BENCHMARKS=ON &&
       cmake --build "$build_dir" -j "$jobs" --target zip2apng bare_work_jpeg bare_work_jpeg_shared \
         bare_work_png bare_work_png_shared; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run_bench.sh: the build failed" >&2
  exit 1
fi

"$python" "$root/bench/whole_run.py" --python "$python" \
  --product "$build_dir/zip2apng" --bare-work-dir "$build_dir/bench/bare_work" \
  ${passed[@]+"${passed[@]}"} "${archives[@]}"
