#!/usr/bin/env bash
# Builds the converter and runs it on an archive (default: the bundled demo) in a
# fresh working directory, then says where out.apng is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
archive=$(realpath "${1:-$root/demo/demo.zip}")
cd "$root"

bash "$root/tools/install_deps.sh" build
cmake --preset release -DZIP2APNG_TESTS=OFF >/dev/null
cmake --build "$root/build" --target zip2apng -j "$(nproc)"

run_dir="$root/build/demo-run"
rm -rf "$run_dir"
mkdir -p "$run_dir"
cp "$archive" "$run_dir/119477424_ugoira600x600.zip"
(cd "$run_dir" && "$root/build/zip2apng")
echo "wrote $run_dir/out.apng ($(stat -c %s "$run_dir/out.apng") bytes)"
