#!/usr/bin/env bash
# optimiser.sh BUILD_DIR [WORK_DIR]: the optimiser's benchmark. Makes the five
# shapes of archives (bench/make_shapes.py), converts each with frames2apng at
# -O 1, 2 and 3 on one thread and on every processor, and with the peers
# (ffmpeg's apng muxer, Pillow's save_all, apngasm -z1 on PNG frames), and
# prints a table of bytes and seconds: the median of RUNS runs (default 3;
# apngasm once). Every frames2apng output is composed frame by frame by Pillow
# and checked against its source frames (bench/compose_check.py).
# Needs: ffmpeg, apngasm, python3-pil (tools/install_deps.sh bench).
set -euo pipefail
build=$(realpath "$1")
work=${2:-$(mktemp -d /tmp/optimiser.XXXX)}
mkdir -p "$work"
here=$(dirname "$(realpath "$0")")
python=${PYTHON:-/usr/bin/python3}
runs=${RUNS:-3}
cores=$(nproc)
frames2apng=$build/frames2apng

"$python" "$here/make_shapes.py" "$work/shapes" >/dev/null

# The median of the wall times of RUNS runs of a command, in seconds.
timed() {
  local count=$1
  shift
  local times=()
  for ((k = 0; k < count; k++)); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{t[NR] = $1} END {printf "%.2f", t[int((NR + 1) / 2)]}'
}

bytes_of() { stat -c %s "$1"; }
human() { awk -v b="$1" 'BEGIN {if (b >= 1e6) printf "%.2f MB", b / 1e6; else printf "%.0f KB", b / 1e3}'; }

pillow_save() {
  "$python" - "$@" <<'PY'
import sys
from PIL import Image
out, files = sys.argv[1], sys.argv[2:]
frames = [Image.open(f) for f in files]
frames[0].save(out, save_all=True, append_images=frames[1:], duration=100, loop=0)
PY
}

to_png() {
  "$python" - "$@" <<'PY'
import sys
from pathlib import Path
from PIL import Image
out = Path(sys.argv[1])
for f in sys.argv[2:]:
    Image.open(f).save(out / (Path(f).stem + ".png"))
PY
}

printf '| shape | -O 1 -j 1 | -O 2 -j 1 | -O 3 -j 1 | -O 1 -j %s | -O 2 -j %s | -O 3 -j %s | ffmpeg | Pillow | apngasm -z1 | checked |\n' "$cores" "$cores" "$cores"
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
for shape in sprite panzoom pixelart transparent runs; do
  archive=$work/shapes/$shape.zip
  frames=$work/frames/$shape
  pngs=$work/pngs/$shape
  out=$work/out/$shape
  rm -rf "$frames" "$pngs" "$out"
  mkdir -p "$frames" "$pngs" "$out"
  (cd "$frames" && unzip -q "$archive")
  sources=("$frames"/*)
  to_png "$pngs" "${sources[@]}"
  row="| $shape"
  verdict=ok
  for threads in 1 "$cores"; do
    for level in 1 2 3; do
      apng=$out/O$level-j$threads.apng
      t=$(timed "$runs" "$frames2apng" -q -O "$level" -j "$threads" -o "$apng" "$archive")
      row+=" | $(human "$(bytes_of "$apng")") / $t s"
      if [ "$threads" = 1 ]; then
        "$python" "$here/compose_check.py" "$apng" "${sources[@]}" >"$out/check-O$level.txt" || verdict="O$level: $(cat "$out/check-O$level.txt")"
      elif ! cmp -s "$apng" "$out/O$level-j1.apng"; then
        verdict="O$level differs between -j 1 and -j $threads"
      fi
    done
  done
  ext=${sources[0]##*.}
  t=$(timed "$runs" ffmpeg -v error -y -framerate 10 -i "$frames/frame_%03d.$ext" -plays 0 -f apng "$out/ffmpeg.apng")
  row+=" | $(human "$(bytes_of "$out/ffmpeg.apng")") / $t s"
  t=$(timed "$runs" pillow_save "$out/pillow.png" "${sources[@]}")
  row+=" | $(human "$(bytes_of "$out/pillow.png")") / $t s"
  t=$(timed 1 apngasm "$out/apngasm.png" "$pngs"/frame_*.png 1 10 -z1)
  row+=" | $(human "$(bytes_of "$out/apngasm.png")") / $t s"
  echo "$row | $verdict |"
done
echo
echo "bytes / seconds (median of $runs runs; apngasm one run, its PNG frames made beforehand); $(nproc) processors; outputs in $work/out"
