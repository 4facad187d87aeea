#!/usr/bin/env bash
# The Python package as a user installs it: a venv of Debian's python3 that
# sees its packages (--system-site-packages), `pip install
# --no-build-isolation` of the source tree into it, then pytest on
# tests/python with the venv's python, from outside the tree.
#   run_pytest.sh SOURCE_DIR BUILD_DIR [FRAMES2APNG]
# BUILD_DIR keeps the extension's CMake build between runs. Exits 77 (a skip)
# when Debian's python3 lacks what the build and the tests need; pytest's own
# status otherwise, except that running no test (its 5) fails.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
build_dir=$2
frames2apng=${3:-}
# Debian's python3, for which python3-pybind11, python3-pytest, python3-numpy
# and python3-pil are installed (the first python3 on the path may be another).
python=/usr/bin/python3

for module in venv pybind11 pytest numpy PIL setuptools; do
  "$python" -c "import $module" 2>/dev/null || {
    echo "SKIP: $python cannot import $module (bash tools/install_deps.sh test installs it)"
    exit 77
  }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
ZIP2APNG_PYTHON_BUILD_DIR=$build_dir "$work/venv/bin/pip" install --no-build-isolation \
  --no-index --quiet "$source_dir" || { echo "FAIL: pip install --no-build-isolation $source_dir"; exit 1; }

cd "$work"
status=0
ZIP2APNG_SOURCE_DIR=$source_dir FRAMES2APNG=$frames2apng \
  "$work/venv/bin/python" -m pytest -p no:cacheprovider -q "$source_dir/tests/python" || status=$?
if [ "$status" -eq 5 ]; then
  echo "FAIL: pytest collected no test"
  exit 1
fi
exit "$status"
