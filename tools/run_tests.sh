#!/usr/bin/env bash
# Builds everything and runs every test, in the Release build and again in the
# AddressSanitizer + UndefinedBehaviorSanitizer build (build/ and build-asan/;
# the demo builds apart, in build-demo/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash "$root/tools/install_deps.sh" test
for preset in release asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null  # the preset turns the tests on
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
