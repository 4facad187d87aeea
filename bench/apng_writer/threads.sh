#!/usr/bin/env bash
# EncodeAnimation on the 60 frames of sample-600x600-60f.zip with 1, 2, 4 and 8
# threads, each count in a process of its own so that its peak resident memory
# is its own: the median of the repetitions, the speed-up over one thread and
# the peak; then, as the ceiling for 8, eight one-thread encodes at once.
# Needs the bench preset built (cmake --preset bench && cmake --build --preset bench).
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
# What the machine gives right now: eight one-thread encodes in eight processes
# at once. On a shared host the speed-up at 8 threads can be no better than this.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for k in 1 2 3 4 5 6 7 8; do
  "$bench" --benchmark_filter="^BM_EncodeThreads/1/" --benchmark_repetitions=3 \
    --benchmark_format=json >"$tmp/$k.json" 2>/dev/null &
done
wait
python3 - "$one" "$tmp"/*.json <<'PY'
import json, statistics, sys
one = float(sys.argv[1])
medians = [statistics.median(b["real_time"] for b in json.load(open(f))["benchmarks"]
                             if b.get("run_type") == "iteration") for f in sys.argv[2:]]
each = statistics.median(medians)
print(f"8 one-thread encodes at once: median {each:.0f} ms each, so the machine gives "
      f"{8 * one / each:.2f}x at 8 now")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
