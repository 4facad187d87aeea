#!/usr/bin/env bash
# Scaling of the converter against the bare work: with frames (12, 60, 200 at
# 600x600) and with pixels (300x300, 600x600, 1200x1200 at 60 frames). The archives
# are made with ../shared/bench/make_sample.py into the build directory (kept
# there for the next run: same options, same bytes).
#
#   bash bench/scaling.sh [--rounds N] [--build-dir DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-bench-run"
passed=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$(realpath -m "$2"); passed+=("$1" "$build_dir"); shift 2 ;;
    --rounds) passed+=("$1" "$2"); shift 2 ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "scaling.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

make_sample="$root/../shared/bench/make_sample.py"
if [ ! -f "$make_sample" ]; then
  echo "scaling.sh: $make_sample is missing" >&2
  exit 1
fi
# make_sample.py needs Debian's python3 with Pillow and numpy, and the wallpapers.
bash "$root/tools/install_deps.sh" bench

samples="$build_dir/bench-samples"
mkdir -p "$samples"
archives=()
for shape in "12 600" "60 600" "200 600" "60 300" "60 1200"; do
  read -r frames size <<<"$shape"
  archive="$samples/sample-${size}x${size}-${frames}f.zip"
  if [ ! -f "$archive" ]; then
    echo "making $archive" >&2
    /usr/bin/python3 "$make_sample" --frames "$frames" --size "$size" --out "$archive.part"
    mv "$archive.part" "$archive"
  fi
  archives+=("$archive")
done

exec bash "$root/bench/run_bench.sh" --tools product,bare_work ${passed[@]+"${passed[@]}"} "${archives[@]}"
