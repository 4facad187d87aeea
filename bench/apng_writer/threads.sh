#!/usr/bin/env bash
# EncodeAnimation on the 60 frames of sample-600x600-60f.zip with 1, 2, 4 and 8
# threads, each count in a process of its own so that its peak resident memory
# is its own: the median of the repetitions, the speed-up over one thread and
# the peak. Needs the bench preset built (cmake --preset bench && cmake --build --preset bench).
#
#   bash bench/apng_writer/threads.sh [BUILD_DIR] [REPETITIONS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$root/build-bench}
repetitions=${2:-7}
bench="$build_dir/bench/apng_writer/apng_writer_bench"
if [ ! -x "$bench" ]; then
  echo "threads.sh: $bench not found: cmake --preset bench && cmake --build --preset bench" >&2
  exit 1
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
one=""
for threads in 1 2 4 8; do
  json=$("$bench" --benchmark_filter="^BM_EncodeThreads/$threads/" \
    --benchmark_repetitions="$repetitions" --benchmark_format=json 2>/dev/null)
  read -r median peak < <(python3 -c '
import json, statistics, sys
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print(statistics.median(b["real_time"] for b in runs), max(b["peak_rss_MiB"] for b in runs))' <<<"$json")
  one=${one:-$median}
  python3 -c "print(f'threads $threads: median {float($median):.0f} ms, speed-up {float($one) / float($median):.2f}x, peak RSS {float($peak):.1f} MiB')"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
