#!/usr/bin/env bash
# Whole-run benchmark: builds the Release converter and bare_work, then times the
# converter, the bare work, ffmpeg and Pillow on an archive (see bench/README.md).
#
#   bash bench/run_bench.sh [--rounds N] [--tools LIST] [--build-dir DIR] [ARCHIVE...]
#
# Default archive: ../shared/bench/sample-600x600-60f.zip beside the project's root
# when present, else demo/demo.zip. Several archives give a scaling summary too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-bench-run"
jobs=4
passed=()
archives=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
    --rounds|--tools) passed+=("$1" "$2"); shift 2 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) archives+=("$(realpath "$1")"); shift ;;
  esac
done
if [ ${#archives[@]} -eq 0 ]; then
  shared_sample="$root/../shared/bench/sample-600x600-60f.zip"
  if [ -f "$shared_sample" ]; then archives=("$(realpath "$shared_sample")")
  else archives=("$root/demo/demo.zip"); fi
fi

python=/usr/bin/python3  # Debian's, which has python3-pil
[ -x "$python" ] || python=$(command -v python3)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "building zip2apng and bare_work (Release) in $build_dir" >&2
if ! { cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZIP2APNG_TESTS=OFF \
         -DZIP2APNG_BENCHMARKS=ON &&
       cmake --build "$build_dir" --target zip2apng bare_work -j "$jobs"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run_bench.sh: the build failed" >&2
  exit 1
fi

"$python" "$root/bench/whole_run.py" --python "$python" \
  --product "$build_dir/zip2apng" --bare-work "$build_dir/bench/bare_work/bare_work" \
  ${passed[@]+"${passed[@]}"} "${archives[@]}"
