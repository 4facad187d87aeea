#!/usr/bin/env bash
# Builds everything and runs every test, in the Release build and again in the
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash "$root/tools/install_deps.sh" test
for preset in release asan; do
  echo "== $preset build"
  cmake --preset "$preset" -DZIP2APNG_TESTS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
