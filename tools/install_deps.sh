#!/usr/bin/env bash
# Installs the Debian packages a step needs, only those that are missing.
#   install_deps.sh build   what building the converter needs
#   install_deps.sh test    that, plus the test tools and oracles
set -euo pipefail

build_packages=(cmake g++ make pkg-config libdeflate-dev zlib1g-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libjpeg62-turbo-dev libjpeg-turbo-progs
               libpng-dev pngcheck python3 python3-pil python3-numpy ffmpeg
               debhelper dpkg-dev lintian groff-base man-db fakeroot
               clang libclang-rt-14-dev chromium)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 build|test" >&2; exit 64 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
