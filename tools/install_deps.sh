#!/usr/bin/env bash
# Installs the Debian packages a step needs, only those that are missing.
#   install_deps.sh build     what building the converter needs
#   install_deps.sh test      that, plus the test tools and oracles
#   install_deps.sh package   what `dpkg-buildpackage -us -uc -b` needs
#   install_deps.sh bench     that, plus what the benchmarks, their peers and archive makers need
#   install_deps.sh web       what tools/build_web.sh needs: emscripten, and dpkg-source for
#                             the C libraries' Debian sources
# Installing takes root. As another user (there is no sudo on our machines), it
# names the missing packages and the command that root runs for them, and fails;
# once they are installed it runs as any user.
set -euo pipefail

build_packages=(cmake g++ make pkg-config libdeflate-dev zlib1g-dev libzip-dev nlohmann-json3-dev)
package_packages=(build-essential debhelper dpkg-dev)
test_packages=(libgtest-dev libgmock-dev zip libbenchmark-dev libjpeg62-turbo-dev libjpeg-turbo-progs
               python3-pybind11 python3-setuptools python3-venv python3-pytest
               libpng-dev pngcheck python3 python3-pil python3-numpy ffmpeg
               "${package_packages[@]}" lintian groff-base man-db fakeroot
               clang libclang-rt-14-dev clang-tidy clang-format chromium)
bench_packages=(libbenchmark-dev libjpeg62-turbo-dev libjpeg-turbo-progs ffmpeg time python3-pil
                python3-numpy gnome-backgrounds apngasm bc unzip)
web_packages=(emscripten dpkg-dev cmake make pkg-config nlohmann-json3-dev xz-utils)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  package) wanted=("${build_packages[@]}" "${package_packages[@]}") ;;
  bench) wanted=("${build_packages[@]}" "${bench_packages[@]}") ;;
  web) wanted=("${web_packages[@]}") ;;
  *) echo "usage: $0 build|test|package|bench|web" >&2; exit 64 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

install_command="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    echo "install_deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "installing them takes root; as root, run:" >&2
    echo "    $install_command" >&2
    echo "(or run bash tools/install_deps.sh ${1:-build} as root), then run this again" >&2
    exit 1
  fi
fi

echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
# A line for each package dpkg sets up, the dependencies counted in, as a large
# set takes a minute or more.
total=$(apt-get install -s --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" |
  {
    set_up=0
    while IFS= read -r line; do
      [[ $line == "Setting up "* ]] || continue
      set_up=$((set_up + 1))
      read -r _ _ name _ <<<"$line"
      echo "  set up $set_up/$total: $name"
    done
  }
