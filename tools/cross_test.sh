#!/usr/bin/env bash
# Cross-builds the converter and its tests for another Debian architecture and
# runs the tests under qemu-user.
#
#   tools/cross_test.sh ARCH [--compare]
#
# ARCH: arm64 (aarch64), i386 (i686) or s390x. Installs what is missing (as
# root, on Debian 12): Debian's cross g++ for the target, qemu-user, and a
# sysroot in /opt/zip2apng-sysroots/ARCH (or $ZIP2APNG_SYSROOT) unpacked from
# the target's packages of libdeflate, zlib, libjpeg-turbo, libpng, GoogleTest,
# libzip, nlohmann-json and the C and C++ runtime. As another user it names
# what is missing and the commands root runs for it. The Release build goes to
# build-cross-ARCH/.
#
# Every test runs but those that check the host's installation (label
# packaging) and those that hand the output to other programs (label clients).
#
# --compare then converts the demo archive, one archive of each corpus picture,
# the benchmark archives and any in the folders of $ZIP2APNG_COMPARE_ARCHIVES
# with the emulated binary and the native one (build/) and compares out.apng
# byte for byte, the exit status and the first line of the message. A 32-bit
# target may answer "out of memory" where x86-64 fails otherwise (an empty
# out.apng on both); any other difference fails the run.
set -euo pipefail

usage() { echo "usage: $0 arm64|i386|s390x [--compare]" >&2; exit 64; }
[[ $# -ge 1 && $# -le 2 ]] || usage
compare=false
if [[ $# -eq 2 ]]; then
  [[ $2 == --compare ]] || usage
  compare=true
fi
case "$1" in
  arm64 | aarch64) arch=arm64 triple=aarch64-linux-gnu toolchain=aarch64 qemu=qemu-aarch64 ;;
  i386 | i686) arch=i386 triple=i686-linux-gnu toolchain=i686 qemu=qemu-i386 ;;
  s390x) arch=s390x triple=s390x-linux-gnu toolchain=s390x qemu=qemu-s390x ;;
  *) usage ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
sysroot=${ZIP2APNG_SYSROOT:-/opt/zip2apng-sysroots/$arch}
build=$root/build-cross-$arch

# The host's tools: the cross compiler, the emulator, and cjpeg, which the
# end-to-end tests use to make JPEG frames.
host_packages=(cmake make pkg-config "g++-$triple" qemu-user libjpeg-turbo-progs)
missing=()
for package in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done

# The sysroot is unpacked from the target's packages rather than installed
# beside the host's (multiarch), which would need the same version of each on
# both sides; Debian's security archive does not carry every architecture.
# libzip's own libraries come too, as linking to it needs them. The packages
# for every architecture (nlohmann-json's headers) are taken as they are.
target_packages=(libc6 libgcc-s1 libstdc++6 zlib1g zlib1g-dev libdeflate0 libdeflate-dev
                 libjpeg62-turbo libjpeg62-turbo-dev libpng16-16 libpng-dev libgtest-dev libgmock-dev
                 libzip4 libzip-dev libbz2-1.0 libssl3)
common_packages=(nlohmann-json3-dev)
stamp="$sysroot/.zip2apng-packages"
sysroot_stale=false
[ "$(cat "$stamp" 2>/dev/null)" = "${target_packages[*]} ${common_packages[*]}" ] ||
  sysroot_stale=true
foreign_added=true
dpkg --print-foreign-architectures | grep -qx "$arch" || foreign_added=false

# The nearest folder of the sysroot's path that exists, which the sysroot is
# made in.
existing_ancestor() {
  local dir=$1
  while [ ! -e "$dir" ]; do dir=$(dirname "$dir"); done
  echo "$dir"
}

# Installing packages and adding the target's architecture take root. As
# another user (there is no sudo on our machines) the script names what is
# missing and the commands root runs for it, and stops, as
# tools/install_deps.sh does; once they are done it runs as any user, making
# the sysroot itself wherever it may write.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    root_commands=()
    if [ ${#missing[@]} -ne 0 ]; then
      echo "cross_test.sh: these packages are missing: ${missing[*]}" >&2
      root_commands+=("apt-get update && apt-get install -y --no-install-recommends ${missing[*]}")
    fi
    if $sysroot_stale && ! $foreign_added; then
      echo "cross_test.sh: the $arch sysroot is made from $arch packages, which apt lists only" \
        "once the architecture is added" >&2
      root_commands+=("dpkg --add-architecture $arch && apt-get update")
    fi
    if $sysroot_stale && [ ! -w "$(existing_ancestor "$sysroot")" ]; then
      echo "cross_test.sh: the $arch sysroot is made in $sysroot, where $(id -un) has no" \
        "write access (ZIP2APNG_SYSROOT chooses another folder)" >&2
      root_commands+=("mkdir -p $sysroot && chown $(id -un) $sysroot")
    fi
    if [ ${#root_commands[@]} -ne 0 ]; then
      echo "that takes root; as root, run:" >&2
      for command in "${root_commands[@]}"; do echo "    $command" >&2; done
      echo "then run this again" >&2
      exit 1
    fi
  fi
fi
apt_updated=false
apt_update() {
  $apt_updated || "${as_root[@]}" apt-get update -qq
  apt_updated=true
}

if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  apt_update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
fi

if $sysroot_stale; then
  echo "making the $arch sysroot in $sysroot"
  if ! $foreign_added; then
    "${as_root[@]}" dpkg --add-architecture "$arch"
    apt_updated=false
  fi
  # Without root, the package lists are the ones root last updated.
  if [ "$(id -u)" -eq 0 ] || [ ${#as_root[@]} -ne 0 ]; then apt_update; fi
  # Without root, the sysroot is the user's own: made without sudo where the
  # user may write.
  in_sysroot=("${as_root[@]}")
  [ -w "$(existing_ancestor "$sysroot")" ] && in_sysroot=()
  debs=$(mktemp -d)
  trap 'rm -rf "$debs"' EXIT
  chmod 777 "$debs"  # apt downloads as its own user where it can
  (cd "$debs" &&
    apt-get download -qq "${target_packages[@]/%/:$arch}" "${common_packages[@]}" 2>/dev/null)
  "${in_sysroot[@]}" mkdir -p "$sysroot"
  "${in_sysroot[@]}" find "$sysroot" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
  for deb in "$debs"/*.deb; do "${in_sysroot[@]}" dpkg-deb -x "$deb" "$sysroot"; done
  # Absolute symbolic links (libz.so -> /lib/...) would leave the sysroot.
  while IFS= read -r link; do
    target=$(readlink "$link")
    if [[ $target == /* ]]; then "${in_sysroot[@]}" ln -sfn "$sysroot$target" "$link"; fi
  done < <(find "$sysroot" -type l)
  echo "${target_packages[*]} ${common_packages[*]}" | "${in_sysroot[@]}" tee "$stamp" >/dev/null
fi

echo "== $arch build in $build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain.cmake" \
  -DZIP2APNG_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release -DZIP2APNG_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"

echo "== $arch tests under $qemu"
ctest --test-dir "$build" -j "$jobs" --output-on-failure -LE '^(packaging|clients|python|web)$'

$compare || exit 0

echo "== $arch against x86-64: out.apng of every archive"
cmake --preset release >/dev/null
cmake --build --preset release --target zip2apng -j "$jobs"
results=$build/compare
rm -rf "$results"
mkdir -p "$results/archives"
cp "$root/demo/demo.zip" "$results/archives/demo.zip"
# One archive of a single stored entry for each corpus picture, as the decoder
# tests read them, and the benchmark archives as they are.
corpus=${ZIP2APNG_CORPUS:-$root/../shared/corpus}
bench=${ZIP2APNG_BENCH:-$root/../shared/bench}
if [ -d "$corpus" ]; then
  python3 - "$corpus" "$results/archives" <<'PY'
import pathlib, sys, zipfile
corpus, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
for picture in sorted(corpus.rglob("*")):
    if picture.suffix.lower() in (".png", ".jpg", ".jpeg"):
        name = "corpus_" + "_".join(picture.relative_to(corpus).parts) + ".zip"
        with zipfile.ZipFile(out / name, "w", zipfile.ZIP_STORED) as archive:
            archive.write(picture, picture.name)
PY
else
  echo "corpus not found at $corpus (set ZIP2APNG_CORPUS); skipping its pictures"
fi
[ -d "$bench" ] && cp "$bench"/*.zip "$results/archives/" 2>/dev/null || true
# Extra archives to compare, for instance a folder of sample archives.
for extra in ${ZIP2APNG_COMPARE_ARCHIVES:-}; do cp "$extra"/*.zip "$results/archives/"; done

# Converts archive $1 with the native and the emulated binary, each in a fresh
# folder under the name the converter reads, and keeps out.apng, the exit
# status and the first line of standard error of each.
convert_both() {
  local archive=$1 name side
  name=$(basename "$archive" .zip)
  for side in native "$arch"; do
    local dir=$results/run/$side/$name
    mkdir -p "$dir"
    cp "$archive" "$dir/119477424_ugoira600x600.zip"
    local status=0
    if [ "$side" = native ]; then
      (cd "$dir" && "$root/build/zip2apng" >/dev/null 2>stderr) || status=$?
    else
      (cd "$dir" && "$qemu" -L "$sysroot" "$build/zip2apng" >/dev/null 2>stderr) || status=$?
    fi
    { echo "exit $status"; head -n 1 "$dir/stderr"; } >"$dir/outcome"
    rm "$dir/119477424_ugoira600x600.zip"
  done
  local native=$results/run/native/$name emulated=$results/run/$arch/$name
  if cmp -s "$native/out.apng" "$emulated/out.apng" && cmp -s "$native/outcome" "$emulated/outcome"; then
    echo "same $name"
  elif [ "$(cat "$emulated/outcome")" = "$(printf 'exit 2\npanic: out of memory')" ] &&
    [ "$(head -n 1 "$native/outcome")" = "exit 2" ] && [ ! -s "$native/out.apng" ] &&
    [ ! -s "$emulated/out.apng" ]; then
    # A 32-bit address space cannot hold what a 64-bit one reserves on the way
    # to the same failure: out of memory is then the expected answer.
    echo "out-of-memory $name"
  else
    echo "differs $name"
  fi
}
export -f convert_both
export root arch qemu sysroot build results
find "$results/archives" -name '*.zip' -print0 | sort -z |
  xargs -0 -n 1 -P "$jobs" bash -c 'convert_both "$0"' >"$results/verdicts"
total=$(wc -l <"$results/verdicts")
same=$(grep -c '^same ' "$results/verdicts" || true)
memory=$(grep -c '^out-of-memory ' "$results/verdicts" || true)
differ=$(grep -c '^differs ' "$results/verdicts" || true)
grep -v '^same ' "$results/verdicts" || true
echo "compare $arch: $total archives, $same with identical out.apng, exit status and message," \
  "$memory out of memory where x86-64 fails otherwise, $differ differ"
[ "$differ" -eq 0 ]
