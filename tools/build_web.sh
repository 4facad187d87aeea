#!/usr/bin/env bash
# Builds the converter for the browser with Debian's emscripten, into build-web/
# (or the folder given): zip2apng.mjs, the ES module that pages and userscripts
# import, with zip2apng_wasm.mjs and zip2apng_wasm.wasm that it loads, and the
# page index.html with its worker (web/README section of README.md).
#
# The C libraries the converter links (libdeflate, zlib, libzip) are compiled
# with emcc from Debian's source packages, fetched by apt-get source through a
# private apt state in build-web/deps/ (a deb-src entry for each Debian entry of
# the machine's apt sources), so that the machine's own apt setup is left as
# it is. They are built once (again when the flags below change).
#   [JOBS=N] build_web.sh [OUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-web}")
deps=$out/deps
prefix=$deps/prefix
jobs=${JOBS:-$(nproc)}  # make -j
# WebAssembly's 128-bit SIMD, which every current browser runs, lets clang
# vectorise the compression's and the row builders' loops: encode takes about
# half the time it takes without.
flags="-O3 -msimd128"

bash "$root/tools/install_deps.sh" web
# Debian's emcc runs its JavaScript tools with the node on the path, which need
# not search Debian's node modules (acorn among them).
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

fetch_sources() {
  mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/apt/parts" "$deps/src"
  # The main Debian suites only: the security archive keeps no source of
  # versions it did not itself publish.
  apt-get indextargets --format '$(LABEL) $(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    awk '$1 == "Debian" { print "deb-src", $2, $3, $4 }' | sort -u >"$deps/apt/sources.list"
  if [ ! -s "$deps/apt/sources.list" ]; then
    echo "build_web.sh: the apt sources hold no Debian entry to take source packages from" >&2
    exit 1
  fi
  local apt=(apt-get -q -o "Dir::Etc::SourceList=$deps/apt/sources.list"
             -o "Dir::Etc::SourceParts=$deps/apt/parts" -o "Dir::State::Lists=$deps/apt/lists"
             -o "Dir::Cache=$deps/apt/cache")
  "${apt[@]}" update >/dev/null
  (cd "$deps/src" && "${apt[@]}" source --only-source libdeflate zlib libzip >/dev/null)
}

source_dir() {
  local dirs=("$deps/src/$1"-*/)
  echo "${dirs[0]%/}"
}

build_libraries() {
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"

  # libdeflate ships a plain Makefile; only its static library is wanted.
  local libdeflate
  libdeflate=$(source_dir libdeflate)
  make -C "$libdeflate" -s -j "$jobs" CC=emcc AR=emar CFLAGS="$flags" libdeflate.a
  cp "$libdeflate/libdeflate.a" "$prefix/lib/"
  cp "$libdeflate/libdeflate.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: $(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$libdeflate/libdeflate.h")
Libs: -L\${libdir} -ldeflate
Cflags: -I\${includedir}
EOF

  local zlib
  zlib=$(source_dir zlib)
  (cd "$zlib" && CFLAGS="$flags" emconfigure ./configure --static --prefix="$prefix" >/dev/null &&
    emmake make -s -j "$jobs" libz.a >/dev/null && emmake make -s install >/dev/null)

  # libzip with zlib only: no bzip2, xz, zstd or encryption, none of its tools.
  # CMake's check_type_size misreads emcc's output, so wasm32's sizes are given.
  local libzip
  libzip=$(source_dir libzip)
  emcmake cmake -S "$libzip" -B "$deps/build/libzip" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF -DHAVE_SIZEOF_OFF_T=TRUE -DSIZEOF_OFF_T=8 -DHAVE_SIZEOF_SIZE_T=TRUE \
    -DSIZEOF_SIZE_T=4 >/dev/null
  cmake --build "$deps/build/libzip" -j "$jobs" >/dev/null
  cmake --install "$deps/build/libzip" >/dev/null

  # nlohmann-json is headers only: Debian's, with its CMake package files,
  # which find the headers relative to themselves.
  cp -r /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  echo "$flags" >"$deps/built"
}

if [ "$(cat "$deps/built" 2>/dev/null)" != "$flags" ]; then
  echo "== libraries: Debian's sources of libdeflate, zlib and libzip, built with emcc"
  rm -rf "$deps"
  fetch_sources
  build_libraries
fi

echo "== zip2apng for WebAssembly"
# With the architecture kernels: those of WebAssembly's SIMD128 (*_wasm.cpp);
# given off outright so that a folder configured before keeps none of its own.
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig emcmake cmake -S "$root" -B "$out/cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="-msimd128" -DCMAKE_CXX_FLAGS="-msimd128" \
  -DCMAKE_FIND_ROOT_PATH="$prefix" -DZIP2APNG_TESTS=OFF \
  -DZIP2APNG_PORTABLE_KERNELS=OFF -DZIP2APNG_WEB_OUTPUT="$out" >/dev/null
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig cmake --build "$out/cmake" -j "$jobs" --target zip2apng_web
ls -l "$out"/zip2apng.mjs "$out"/zip2apng_wasm.mjs "$out"/zip2apng_wasm.wasm "$out"/index.html
