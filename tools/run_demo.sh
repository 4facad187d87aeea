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
status=0
(cd "$run_dir" && "$build_dir/zip2apng" 2>stderr.txt) || status=$?
cat "$run_dir/stderr.txt" >&2
if [ "$status" -ne 0 ]; then
  # The converter reads every entry as it is stored and never decompresses it.
  if grep -q '^panic: image: unknown format$' "$run_dir/stderr.txt"; then
    echo "run_demo.sh: an entry is not a JPEG or PNG picture as stored; plain zip compresses" \
         "its entries, so make the archive with zip -0 (stored), for example:" \
         "zip -0 -j my-animation.zip frames/*.jpg" >&2
  fi
  echo "run_demo.sh: zip2apng exited with status $status" >&2
  exit "$status"
fi
echo "wrote $run_dir/out.apng ($(stat -c %s "$run_dir/out.apng") bytes)"
