#!/usr/bin/env bash
# The Python package as a user installs it: a venv of Debian's python3 that
# sees its packages (--system-site-packages), `pip install
# --no-build-isolation` of the source tree into it, then pytest on
# tests/python with the venv's python, from outside the tree; then the binary
# wheel `pip wheel` builds, installed into a second venv and tried.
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
[ "$status" -eq 0 ] || exit "$status"

# The binary wheel `pip wheel` makes, installed into a venv of its own, encodes
# frames that Pillow reads back.
ZIP2APNG_PYTHON_BUILD_DIR=$build_dir "$python" -m pip wheel --no-build-isolation --no-index   --no-deps --quiet -w "$work/wheels" "$source_dir" || { echo "FAIL: pip wheel"; exit 1; }
"$python" -m venv --system-site-packages "$work/wheel-venv"
"$work/wheel-venv/bin/pip" install --no-index --quiet "$work"/wheels/zip2apng-*.whl ||
  { echo "FAIL: pip install of the wheel"; exit 1; }
"$work/wheel-venv/bin/python" - <<'CHECK' || { echo "FAIL: the wheel's zip2apng"; exit 1; }
import io
import sys
import numpy as np
from PIL import Image
import zip2apng
frames = [np.full((4, 5, 3), v, np.uint8) for v in (10, 200)]
shown = Image.open(io.BytesIO(zip2apng.encode(frames, duration=30)))
assert shown.n_frames == 2 and shown.info["duration"] == 30, (shown.n_frames, shown.info)
for index, frame in enumerate(frames):
    shown.seek(index)
    assert np.array_equal(np.asarray(shown.convert("RGB")), frame), index
assert zip2apng.__file__.startswith(sys.prefix), zip2apng.__file__  # the wheel's, not another
CHECK
echo "the wheel: $(basename "$work"/wheels/zip2apng-*.whl) installs and encodes"
