#!/usr/bin/env bash
# Builds the converter (the demo preset, in build-demo/, apart from the test
# builds) and runs it on an archive (default: the bundled demo) in a fresh working
# directory, then says where out.apng is.
#   run_demo.sh [ARCHIVE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -gt 1 ]; then
  echo "usage: $0 [ARCHIVE]" >&2
  exit 64
fi
# The archive is checked before anything is built.
archive=${1:-$root/demo/demo.zip}
if [ ! -e "$archive" ]; then
  echo "run_demo.sh: $archive: no such file (give the path of a ZIP archive of stored frames)" >&2
  exit 66
elif [ ! -f "$archive" ] || [ ! -r "$archive" ]; then
  echo "run_demo.sh: $archive: not a readable file (give the path of a ZIP archive of stored frames)" >&2
  exit 66
fi
archive=$(realpath "$archive")
cd "$root"

bash "$root/tools/install_deps.sh" build
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)"

build_dir=$root/build-demo
run_dir=$build_dir/demo-run
rm -rf "$run_dir"
mkdir -p "$run_dir"
cp "$archive" "$run_dir/119477424_ugoira600x600.zip"

# The little-endian number of $3 bytes at offset $2 of file $1.
number_at() { od -An -t "u$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }
# The name of entry $1 (from 1) of the archive, found by walking its local
# headers as the converter does; empty when the walk leaves them first.
entry_name() {
  local entry offset=0 size name_bytes extra_bytes
  for ((entry = 1; ; entry++)); do
    [ "$(number_at "$archive" "$offset" 4)" = $((0x04034b50)) ] || return 0
    size=$(number_at "$archive" $((offset + 22)) 4)
    name_bytes=$(number_at "$archive" $((offset + 26)) 2)
    extra_bytes=$(number_at "$archive" $((offset + 28)) 2)
    if [ "$entry" -eq "$1" ]; then
      tail -c +$((offset + 31)) "$archive" | head -c "$name_bytes"
      return 0
    fi
    offset=$((offset + 30 + name_bytes + extra_bytes + size))
  done
}

status=0
(cd "$run_dir" && "$build_dir/zip2apng" 2>stderr.txt | tee stdout.txt) || status=$?
cat "$run_dir/stderr.txt" >&2
if [ "$status" -ne 0 ]; then
  # The converter reads every entry as it is stored and never decompresses it.
  # It prints a len line for each entry before decoding it, so the last one is
  # the entry it refused.
  if grep -q '^panic: image: unknown format$' "$run_dir/stderr.txt"; then
    refused=$(grep -c '^len ' "$run_dir/stdout.txt" || true)
    name=$(entry_name "$refused")
    if [[ $name == */ ]]; then
      echo "run_demo.sh: entry $refused, $name, is a folder: zip -r stores each folder it" \
           "walks as an entry of its own, with no picture in it, so leave the folders out" \
           "with zip -j, for example: zip -0 -j my-animation.zip frames/*.jpg" >&2
    else
      echo "run_demo.sh: entry $refused${name:+, $name,} is not a JPEG or PNG picture as" \
           "stored; plain zip compresses its entries, so make the archive with zip -0" \
           "(stored), for example: zip -0 -j my-animation.zip frames/*.jpg" >&2
    fi
  fi
  echo "run_demo.sh: zip2apng exited with status $status" >&2
  exit "$status"
fi
echo "wrote $run_dir/out.apng ($(stat -c %s "$run_dir/out.apng") bytes)"
