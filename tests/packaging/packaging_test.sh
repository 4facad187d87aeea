#!/usr/bin/env bash
# Packaging checks, one per mode:
#   packaging_test.sh install SOURCE_DIR BUILD_DIR  cmake --install into a temporary
#       prefix, check that the headers installed are the public ones and open only
#       the libraries' namespaces, then build the example against the CMake package
#       and against the pkg-config file with every generic header name poisoned on
#       the include path, run it and check its animation; the README's copy of the
#       example and the manual page's example are checked too.
#   packaging_test.sh shared SOURCE_DIR            build and install the shared libraries,
#       check their sonames and exports, and run the example and the program on them.
#   packaging_test.sh man SOURCE_DIR               the manual pages render without warnings.
#   packaging_test.sh deb SOURCE_DIR               build the .deb from a copy of the
#       source tree, install (or unpack) it, convert the demo archive with the
#       installed binary, build the example against the unpacked development
#       package, and run lintian on both packages.
# Exits 77 (a skip) when a tool the check needs is missing.
# EXAMPLE_CXX_FLAGS: compiler and linker flags for the example (the sanitizers when
# the build under test uses them).
set -euo pipefail

mode=$1
source_dir=$(cd "$2" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

work=$(mktemp -d)
cleanup_steps=("rm -rf '$work'")
cleanup() {
  for step in "${cleanup_steps[@]}"; do eval "$step" || true; done
}
trap cleanup EXIT

# An animated PNG that pngcheck accepts, with `frames` frames of `width` x `height`.
check_apng() {
  local file=$1 frames=$2 width=$3 height=$4
  [ -s "$file" ] || fail "$file is missing or empty"
  pngcheck -v "$file" >"$work/pngcheck.log" 2>&1 || { cat "$work/pngcheck.log"; fail "pngcheck rejects $file"; }
  grep -q "$width x $height image" "$work/pngcheck.log" || { cat "$work/pngcheck.log"; fail "$file is not $width x $height"; }
  local fctl
  fctl=$(grep -c 'chunk fcTL' "$work/pngcheck.log" || true)
  [ "$fctl" -eq "$frames" ] || fail "$file has $fctl fcTL chunks, expected $frames"
}

# The public headers, exactly: a program includes the first; the others are its
# own includes, and nothing internal to the libraries is among them.
public_headers=(
  zip2apng/apng_writer/apng_writer.h
  zip2apng/apng_writer/animation.h
  zip2apng/apng_writer/frame_encoder.h
  zip2apng/apng_writer/levels.h
  zip2apng/apng_writer/sinks.h
  zip2apng/base/buffer_sink.h
  zip2apng/base/byte_buffer.h
  zip2apng/base/byte_sink.h
  zip2apng/base/error.h
  zip2apng/base/file_sink.h
  zip2apng/base/keyed_table.h
  zip2apng/image/picture.h
  zip2apng/c_api/zip2apng.h
)

needs_libdeflate_so() {
  readelf -d "$1" | grep -q 'NEEDED.*\[libdeflate\.so'
}

check_install() {
  local build_dir=$1 prefix=$work/prefix
  need cmake pngcheck pkg-config readelf
  cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

  local libdir
  libdir=$(cd "$prefix" && find . -path '*/cmake/zip2apng/zip2apngConfig.cmake' | sed 's|^\./||; s|/cmake/zip2apng/.*||')
  [ -n "$libdir" ] || fail "no zip2apngConfig.cmake under $prefix"
  local expected=(
    bin/zip2apng
    bin/frames2apng
    share/man/man1/zip2apng.1
    share/man/man1/frames2apng.1
    share/man/man3/zip2apng_writer.3
    share/man/man3/zip2apng_c.3
    "$libdir"/zip2apng/libzip2apng_apng_writer.a
    "$libdir"/zip2apng/libzip2apng_image.a
    "$libdir"/zip2apng/libzip2apng_base.a
    "$libdir"/zip2apng/libzip2apng_c.a
    "$libdir"/cmake/zip2apng/zip2apngConfig.cmake
    "$libdir"/cmake/zip2apng/zip2apngConfigVersion.cmake
    "$libdir"/cmake/zip2apng/zip2apngTargets.cmake
    "$libdir"/pkgconfig/zip2apng.pc
    "$libdir"/pkgconfig/zip2apng-c.pc
  )
  for file in "${expected[@]}"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
  done
  [ -x "$prefix/bin/zip2apng" ] || fail "bin/zip2apng is not executable"
  # LIBDEFLATE_LINK: how the build under test links libdeflate, static or shared.
  case "${LIBDEFLATE_LINK:-}" in
    static) ! needs_libdeflate_so "$prefix/bin/zip2apng" || fail "bin/zip2apng links the shared libdeflate" ;;
    shared) needs_libdeflate_so "$prefix/bin/zip2apng" || fail "bin/zip2apng does not link the shared libdeflate" ;;
  esac

  # The installed headers are the public ones and no others, and each includes
  # the others by a path relative to itself that names an installed header.
  local installed header included
  installed=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
  [ "$installed" = "$(printf '%s\n' "${public_headers[@]}" | sort)" ] \
    || fail "the installed headers are not the public set:"$'\n'"$installed"
  while IFS= read -r header; do
    while IFS= read -r included; do
      [[ $included == ../* ]] || fail "$header includes \"$included\", not a path relative to itself"
      [ -f "$(dirname "$header")/$included" ] || fail "$header includes $included, which is not installed"
    done < <(sed -n 's/^#include "\(.*\)"$/\1/p' "$header")
  done < <(find "$prefix/include" -name '*.h')

  # Each compiles on its own, without a warning under a strict program's flags.
  for header in "${public_headers[@]}"; do
    "${CXX:-c++}" -std=c++20 -Wall -Wextra -Wshadow -Wpedantic -Wconversion -Wsign-conversion -Werror \
      -fsyntax-only -I"$prefix/include" -x c++ - <<<"#include <$header>" \
      || fail "<$header> does not compile on its own without warnings"
  done

  # The C header compiles as C11 without a warning, and as C++ above.
  "${CC:-cc}" -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c - \
    <<<'#include <zip2apng/c_api/zip2apng.h>' || fail "<zip2apng/c_api/zip2apng.h> does not compile as C11 without warnings"

  # Every namespace they open is one of the libraries' own three.
  local namespaces
  namespaces=$(cat "$prefix"/include/zip2apng/*/*.h | sed -n 's/^ *namespace \([^ ]*\).*/\1/p' | sort -u | tr '\n' ' ')
  [ "$namespaces" = "zip2apng::apng_writer zip2apng::base zip2apng::image " ] \
    || fail "the installed headers open namespaces other than zip2apng::apng_writer, base and image: $namespaces"

  # The example is built with a directory on its include path that holds each
  # public header's name without the zip2apng/ prefix (base/error.h, ...), every
  # one an #error: the headers find one another by their own paths, never
  # through the include path, where a program's own base/error.h could be.
  local poison=$work/poison name
  for name in "${public_headers[@]}"; do
    mkdir -p "$poison/$(dirname "${name#zip2apng/}")"
    echo "#error \"$name was looked up on the include path as ${name#zip2apng/}\"" >"$poison/${name#zip2apng/}"
  done
  ! "${CXX:-c++}" -std=c++20 -fsyntax-only -I"$poison" -x c++ - <<<'#include "base/error.h"' 2>/dev/null \
    || fail "the poisoned include directory does not stop a compilation"

  # The examples, built against the CMake package as on a machine without
  # pkg-config, which the package does not need. The C example writes the C++
  # one's bytes.
  cmake -S "$source_dir/packaging/example" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
    -DCMAKE_CXX_FLAGS="${EXAMPLE_CXX_FLAGS:-} -I$poison" -DCMAKE_C_FLAGS="${EXAMPLE_CXX_FLAGS:-} -I$poison" \
    -DCMAKE_EXE_LINKER_FLAGS="${EXAMPLE_CXX_FLAGS:-}" \
    >"$work/example.log" 2>&1 || { cat "$work/example.log"; fail "configuring the example"; }
  cmake --build "$work/example" >>"$work/example.log" 2>&1 || { cat "$work/example.log"; fail "building the example"; }
  "$work/example/two_frames" "$work/cmake.apng" || fail "the example exited with $?"
  check_apng "$work/cmake.apng" 2 16 16
  "$work/example/two_frames_c" "$work/cmake_c.apng" || fail "the C example exited with $?"
  cmp -s "$work/cmake.apng" "$work/cmake_c.apng" || fail "the C example writes other bytes than the C++ one"

  # The same program, built with the flags that the pkg-config file gives, the
  # poisoned directory first on the include path.
  local cxx=${CXX:-c++} pc_flags
  pc_flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs zip2apng) || fail "pkg-config zip2apng"
  # shellcheck disable=SC2086 # word splitting of the flag lists is intended
  "$cxx" -std=c++20 ${EXAMPLE_CXX_FLAGS:-} -I"$poison" "$source_dir/packaging/example/two_frames.cpp" \
    -o "$work/two_frames_pc" $pc_flags || fail "building the example with pkg-config flags: -I$poison $pc_flags"
  "$work/two_frames_pc" "$work/pkgconfig.apng" || fail "the pkg-config example exited with $?"
  cmp -s "$work/cmake.apng" "$work/pkgconfig.apng" || fail "the two builds of the example write different files"

  # The C example, built with a C compiler and the flags of zip2apng-c.pc.
  local c_flags
  c_flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs zip2apng-c) || fail "pkg-config zip2apng-c"
  # shellcheck disable=SC2086
  "${CC:-cc}" -std=c11 -Wall -Wextra -Werror ${EXAMPLE_CXX_FLAGS:-} -I"$poison" "$source_dir/packaging/example/two_frames.c" \
    -o "$work/two_frames_c_pc" $c_flags || fail "building the C example with pkg-config flags: $c_flags"
  "$work/two_frames_c_pc" "$work/pkgconfig_c.apng" || fail "the pkg-config C example exited with $?"
  cmp -s "$work/cmake.apng" "$work/pkgconfig_c.apng" || fail "the pkg-config C example writes other bytes"

  # The README shows the example whole: its copy is the file built here.
  awk '/^```cpp$/ {copy = 1; next} /^```$/ {if (copy) exit} copy' "$source_dir/README.md" >"$work/readme_example.cpp"
  cmp -s "$work/readme_example.cpp" "$source_dir/packaging/example/two_frames.cpp" \
    || fail "the README's example is not packaging/example/two_frames.cpp"
  awk '/^```c$/ {copy = 1; next} /^```$/ {if (copy) exit} copy' "$source_dir/README.md" >"$work/readme_example.c"
  cmp -s "$work/readme_example.c" "$source_dir/packaging/example/two_frames.c" \
    || fail "the README's C example is not packaging/example/two_frames.c"

  # The manual page's example compiles as it stands, with the same include path.
  local snippet=$work/man_example.cpp
  sed -n '/^\.EX$/,/^\.EE$/p' "$source_dir/packaging/zip2apng_writer.3" | sed '1d;$d' >"$snippet.body"
  [ -s "$snippet.body" ] || fail "the manual page has no example"
  ! grep -q '\\' "$snippet.body" || fail "the manual page's example holds roff escapes, which this check does not undo"
  printf '#include <zip2apng/apng_writer/apng_writer.h>\n\n#include <string>\n#include <utility>\n\n' |
    cat - "$snippet.body" >"$snippet"
  local pc_cflags
  pc_cflags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags zip2apng) || fail "pkg-config --cflags zip2apng"
  # shellcheck disable=SC2086
  "$cxx" -Wall -Wextra -Werror -fsyntax-only -I"$poison" $pc_cflags "$snippet" \
    || fail "the manual page's example does not compile"

  # The C page's example compiles as C11 without warnings.
  sed -n '/^\.EX$/,/^\.EE$/p' "$source_dir/packaging/zip2apng_c.3" | sed '1d;$d' >"$work/man_example.c.body"
  [ -s "$work/man_example.c.body" ] || fail "the C manual page has no example"
  printf '#include <zip2apng/c_api/zip2apng.h>\n\n#include <errno.h>\n#include <stdio.h>\n\n' |
    cat - "$work/man_example.c.body" >"$work/man_example.c"
  "${CC:-cc}" -std=c11 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" -Wno-unused-function \
    "$work/man_example.c" || fail "the C manual page's example does not compile"

  # The static libraries are position-independent: they link into a shared object.
  # shellcheck disable=SC2086
  "$cxx" -shared -fPIC ${EXAMPLE_CXX_FLAGS:-} "$source_dir/packaging/example/two_frames.cpp" -o "$work/libtwo_frames.so" $pc_flags \
    || fail "linking the static libraries into a shared object"

  # Without C++20 the headers say so first.
  local old_std
  old_std=$("$cxx" -std=c++17 -fsyntax-only -I"$prefix/include" -x c++ - <<<'#include <zip2apng/apng_writer/apng_writer.h>' 2>&1 || true)
  grep -q "need C++20" <<<"$old_std" || fail "compiling as C++17 does not name C++20 first: $old_std"
  echo "installed package, CMake and pkg-config examples: ok"
}

# The shared libraries (ZIP2APNG_SHARED_LIBS): built and installed from the
# sources, each with its soname and only the public interface exported; the
# example runs against them as against the static ones.
check_shared() {
  need cmake pngcheck pkg-config readelf nm
  local build=$work/build prefix=$work/prefix
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZIP2APNG_SHARED_LIBS=ON \
    -DZIP2APNG_TESTS=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configuring the shared build"; }
  cmake --build "$build" -j 4 >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; fail "building the shared libraries"; }
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
  local libdir
  libdir=$(cd "$prefix" && find . -path '*/cmake/zip2apng/zip2apngConfig.cmake' | sed 's|^\./||; s|/cmake/zip2apng/.*||')
  local lib
  for lib in base image apng_writer c; do
    local so=$prefix/$libdir/libzip2apng_$lib.so
    [ -L "$so" ] || fail "not installed: $libdir/libzip2apng_$lib.so"
    readelf -d "$so" | grep -q "SONAME.*\[libzip2apng_$lib\.so\.0\.1\]" || fail "libzip2apng_$lib.so has no soname 0.1"
  done
  local exported
  exported=$(nm -DC --defined-only "$prefix/$libdir/libzip2apng_apng_writer.so" | awk '$2 == "T" {$1 = $2 = ""; print}')
  # EncodeAnimation, the one-frame-at-a-time encoder (Survey, SurveyPixels,
  # AddPixelFacts and FrameEncoder's operations), SetDelayMs and the levels'
  # settings.
  grep -q 'zip2apng::apng_writer::EncodeAnimation(' <<<"$exported" \
    && ! grep -vE '^ *zip2apng::apng_writer::(EncodeAnimation\(|Survey\(|SurveyPixels\(|AddPixelFacts\(|FrameEncoder::|SetDelayMs\(|OptimisationOfLevel\()' <<<"$exported" \
    || fail "the writer exports more than EncodeAnimation, Survey, SurveyPixels, AddPixelFacts, FrameEncoder, SetDelayMs and OptimisationOfLevel: $exported"
  # What neither a program nor the converter takes from the base library stays hidden.
  ! nm -DC --defined-only "$prefix/$libdir/libzip2apng_base.so" | grep -q 'MemoryLimitFrom' \
    || fail "libzip2apng_base.so exports the memory budget's internals"
  cmake -S "$source_dir/packaging/example" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_RPATH="$prefix/$libdir" >"$work/example.log" 2>&1 || { cat "$work/example.log"; fail "configuring the example"; }
  cmake --build "$work/example" >>"$work/example.log" 2>&1 || { cat "$work/example.log"; fail "building the example"; }
  "$work/example/two_frames" "$work/shared.apng" || fail "the example exited with $?"
  check_apng "$work/shared.apng" 2 16 16
  "$work/example/two_frames_c" "$work/shared_c.apng" || fail "the C example exited with $?"
  cmp -s "$work/shared.apng" "$work/shared_c.apng" || fail "the shared C example writes other bytes"
  # The C library exports its functions and nothing else.
  ! nm -D --defined-only "$prefix/$libdir/libzip2apng_c.so" | awk '$2 == "T" {print $3}' | grep -v '^zip2apng_' \
    || fail "libzip2apng_c.so exports more than the zip2apng_ functions"
  local run=$work/run
  mkdir -p "$run"
  cp "$source_dir/demo/demo.zip" "$run/119477424_ugoira600x600.zip"
  (cd "$run" && "$prefix/bin/zip2apng" >/dev/null) || fail "the installed zip2apng exited with $?"
  check_apng "$run/out.apng" 24 600 600
  echo "shared libraries: ok"
}

check_man() {
  need groff
  local page
  for page in "$source_dir/packaging/zip2apng.1" "$source_dir/packaging/frames2apng.1" \
    "$source_dir/packaging/zip2apng_writer.3" "$source_dir/packaging/zip2apng_c.3"; do
    check_page "$page"
  done
  echo "manual pages: ok"
}

check_page() {
  local page=$1
  local warnings
  warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed: $warnings"
  [ -z "$warnings" ] || fail "groff warns: $warnings"
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page.txt") || fail "man -l failed: $warnings"
    [ -z "$warnings" ] || fail "man -l warns: $warnings"
    grep -q '^NAME' "$work/page.txt" || fail "man -l gives no NAME section"
  fi
}

check_deb() {
  need dpkg-buildpackage dpkg-deb lintian pngcheck readelf
  local copy=$work/src/zip2apng
  mkdir -p "$copy"
  # The files of the tree that are kept or meant to be kept, without build directories.
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do [ -f "$file" ] && printf '%s\0' "$file"; done |
      tar --null -T - -cf -) | tar -C "$copy" -xf -
  else
    tar -C "$source_dir" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$copy" -xf -
  fi

  (cd "$copy" && DEB_BUILD_OPTIONS="parallel=4 nocheck" dpkg-buildpackage -us -uc -b) \
    >"$work/dpkg-buildpackage.log" 2>&1 || {
      grep -A 12 -e 'CMake Error' -e 'error:' "$work/dpkg-buildpackage.log" | head -n 80
      tail -n 20 "$work/dpkg-buildpackage.log"
      fail "dpkg-buildpackage"
    }
  local deb
  deb=$(find "$work/src" -maxdepth 1 -name 'zip2apng_*.deb' | head -n 1)
  [ -n "$deb" ] || fail "dpkg-buildpackage made no zip2apng .deb"

  # Debian links libraries dynamically: the package's binary needs the shared
  # libdeflate and the package depends on it.
  dpkg-deb -f "$deb" Depends | grep -q 'libdeflate0' || fail "the .deb does not depend on libdeflate0"

  local contents
  contents=$(dpkg-deb -c "$deb")
  grep -q ' \./usr/bin/zip2apng$' <<<"$contents" || fail "the .deb lacks usr/bin/zip2apng"
  grep -q ' \./usr/share/man/man1/zip2apng\.1\.gz$' <<<"$contents" || fail "the .deb lacks the manual page"
  grep -q ' \./usr/bin/frames2apng$' <<<"$contents" || fail "the .deb lacks usr/bin/frames2apng"
  grep -q ' \./usr/share/man/man1/frames2apng\.1\.gz$' <<<"$contents" \
    || fail "the .deb lacks frames2apng's manual page"

  # Installed for real when we may and nothing of that name is installed yet;
  # otherwise unpacked into a directory.
  local binary
  if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W -f='${Status}' zip2apng 2>/dev/null | grep -q 'ok installed'; then
    dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1 || { cat "$work/dpkg-i.log"; fail "dpkg -i"; }
    cleanup_steps=("dpkg -r zip2apng >/dev/null 2>&1" "${cleanup_steps[@]}")
    binary=/usr/bin/zip2apng
    if command -v man >/dev/null; then
      man -w zip2apng >/dev/null 2>&1 || fail "man does not find the installed page"
    fi
  else
    dpkg-deb -x "$deb" "$work/unpacked"
    binary=$work/unpacked/usr/bin/zip2apng
  fi

  needs_libdeflate_so "$binary" || fail "the packaged zip2apng does not link the shared libdeflate"

  local run=$work/run
  mkdir -p "$run"
  cp "$source_dir/demo/demo.zip" "$run/119477424_ugoira600x600.zip"
  local status=0
  (cd "$run" && "$binary" >stdout.txt 2>stderr.txt) || status=$?
  [ "$status" -eq 0 ] || { cat "$run/stderr.txt"; fail "the installed zip2apng exited with $status"; }
  [ ! -s "$run/stderr.txt" ] || { cat "$run/stderr.txt"; fail "the installed zip2apng wrote to standard error"; }
  local entries
  entries=$(grep -c '^len [0-9][0-9]*$' "$run/stdout.txt" || true)
  [ "$entries" -eq 24 ] || fail "expected 24 progress lines, got $entries"
  check_apng "$run/out.apng" 24 600 600

  # The development package: unpacked, then the example built against it with
  # its CMake package and with its pkg-config file.
  local dev
  dev=$(find "$work/src" -maxdepth 1 -name 'libzip2apng-dev_*.deb' | head -n 1)
  [ -n "$dev" ] || fail "dpkg-buildpackage made no libzip2apng-dev .deb"
  local dev_contents
  dev_contents=$(dpkg-deb -c "$dev")
  local wanted
  for wanted in '/usr/include/zip2apng/apng_writer/apng_writer\.h' '/usr/lib/[^/]*/zip2apng/libzip2apng_apng_writer\.a' \
      '/usr/lib/[^/]*/cmake/zip2apng/zip2apngConfig\.cmake' '/usr/lib/[^/]*/pkgconfig/zip2apng\.pc' \
      '/usr/share/man/man3/zip2apng_writer\.3\.gz' '/usr/share/doc/libzip2apng-dev/examples/two_frames\.cpp' \
      '/usr/include/zip2apng/c_api/zip2apng\.h' '/usr/lib/[^/]*/zip2apng/libzip2apng_c\.a' \
      '/usr/lib/[^/]*/pkgconfig/zip2apng-c\.pc' '/usr/share/doc/libzip2apng-dev/examples/two_frames\.c'; do
    grep -q " \.$wanted\$" <<<"$dev_contents" || fail "the development package lacks $wanted"
  done
  dpkg-deb -f "$dev" Depends | grep -q 'libdeflate-dev' || fail "libzip2apng-dev does not depend on libdeflate-dev"
  dpkg-deb -x "$dev" "$work/dev"
  local example=$work/dev/usr/share/doc/libzip2apng-dev/examples
  [ -f "$example/two_frames.cpp" ] || gunzip -k "$example/two_frames.cpp.gz"
  cmake -S "$example" -B "$work/dev-example" -DCMAKE_PREFIX_PATH="$work/dev/usr" \
    >"$work/dev-example.log" 2>&1 || { cat "$work/dev-example.log"; fail "configuring the example against libzip2apng-dev"; }
  cmake --build "$work/dev-example" >>"$work/dev-example.log" 2>&1 || { cat "$work/dev-example.log"; fail "building the example against libzip2apng-dev"; }
  "$work/dev-example/two_frames" "$work/dev-cmake.apng" || fail "the example exited with $?"
  check_apng "$work/dev-cmake.apng" 2 16 16
  local pc_dir pc_flags
  pc_dir=$(dirname "$(find "$work/dev" -name zip2apng.pc | head -n 1)")
  pc_flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs zip2apng) || fail "pkg-config zip2apng from libzip2apng-dev"
  # shellcheck disable=SC2086 # word splitting of the flag list is intended
  "${CXX:-c++}" "$example/two_frames.cpp" -o "$work/dev-two_frames" $pc_flags || fail "building the example with $pc_flags"
  "$work/dev-two_frames" "$work/dev-pc.apng" || fail "the pkg-config example exited with $?"
  cmp -s "$work/dev-cmake.apng" "$work/dev-pc.apng" || fail "the two builds of the example write different files"

  # lintian exits 1 when it reports errors, which the grep below names; any other
  # failure is its own.
  local lintian_status=0
  lintian "$deb" "$dev" >"$work/lintian.log" 2>&1 || lintian_status=$?
  cat "$work/lintian.log"
  [ "$lintian_status" -le 1 ] || fail "lintian failed with status $lintian_status"
  if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
  echo "Debian package: ok"
}

case "$mode" in
  install) check_install "$(cd "$3" && pwd)" ;;
  man) check_man ;;
  shared) check_shared ;;
  deb) check_deb ;;
  *) fail "unknown mode $mode" ;;
esac
