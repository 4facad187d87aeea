#!/usr/bin/env bash
# Checks of the set-up scripts that need no root, one per mode (only one runs
# the built converter):
#   tools_test.sh run_demo_argument SOURCE_DIR  a missing or unreadable archive is
#       refused with a message naming it, before anything is installed or built.
#   tools_test.sh run_demo_refused_entry SOURCE_DIR CONVERTER...  an archive
#       whose entry the converter refuses is answered naming the entry, a folder
#       entry (zip -r) with zip -j as the cure; the real converter (the command
#       that runs it, an emulator first when cross-built) runs in a copy of the
#       script's tree whose build is stubbed.
#   tools_test.sh install_deps_user SOURCE_DIR  as a user without root and without
#       sudo, missing packages are named with the command root runs, and nothing
#       is installed.
#   tools_test.sh install_deps_progress SOURCE_DIR  as root, each package set up
#       is counted on a line of its own while apt-get runs.
#   tools_test.sh cross_test_user SOURCE_DIR  the same for tools/cross_test.sh,
#       with the target's architecture that root adds.
# Commands the scripts would run are replaced by stubs that record each call.
set -euo pipefail

mode=$1
source_dir=$(cd "$2" && pwd)
converter=("${@:3}")

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stubs=$work/stubs
mkdir -p "$stubs"
# A stub that records its name and arguments in calls.log and succeeds.
stub() {
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls.log"\n' "$1" "$work" >"$stubs/$1"
  chmod +x "$stubs/$1"
}

check_run_demo_argument() {
  local tool
  for tool in cmake apt-get dpkg-query; do stub "$tool"; done
  touch "$work/unreadable.zip"
  chmod 000 "$work/unreadable.zip"
  local archive expected status
  for archive in "$work/missing.zip" "$work" "$work/unreadable.zip"; do
    # Root reads any file: the unreadable case holds only for other users.
    [ "$archive" = "$work/unreadable.zip" ] && [ "$(id -u)" -eq 0 ] && continue
    status=0
    PATH=$stubs:$PATH bash "$source_dir/tools/run_demo.sh" "$archive" >"$work/out.txt" 2>"$work/err.txt" || status=$?
    [ "$status" -eq 66 ] || { cat "$work/err.txt"; fail "run_demo.sh $archive exited with $status, not 66"; }
    expected="run_demo.sh: $archive: "
    grep -qF "$expected" "$work/err.txt" || { cat "$work/err.txt"; fail "no message naming $archive"; }
    [ ! -s "$work/calls.log" ] || { cat "$work/calls.log"; fail "run_demo.sh ran commands before refusing $archive"; }
  done
  status=0
  PATH=$stubs:$PATH bash "$source_dir/tools/run_demo.sh" a.zip b.zip >/dev/null 2>"$work/err.txt" || status=$?
  [ "$status" -eq 64 ] || fail "two arguments: exit $status, not 64"
  grep -q '^usage: ' "$work/err.txt" || fail "two arguments: no usage line"
  echo "run_demo.sh argument checks: ok"
}

# Little-endian numbers of 2 and 4 bytes, written as bytes.
byte() { printf "\\$(printf '%03o' "$1")"; }
le16() { byte $(($1 & 255)); byte $(($1 >> 8)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
# A stored local entry named $1 that holds the text $2 (the converter reads
# neither the CRC nor the compressed size).
local_entry() {
  printf 'PK\003\004\012\000\000\000\000\000\000\000\000\000\000\000\000\000'
  le32 ${#2}
  le32 ${#2}
  le16 ${#1}
  le16 0
  printf '%s%s' "$1" "$2"
}

check_run_demo_refused_entry() {
  [ ${#converter[@]} -ne 0 ] || fail "no converter given"
  # The script's tree, with the set-up and the build stubbed and the real
  # converter in its build folder.
  local tree=$work/tree
  mkdir -p "$tree/tools" "$tree/build-demo"
  cp "$source_dir/tools/run_demo.sh" "$tree/tools/"
  printf '#!/bin/sh\n' >"$tree/tools/install_deps.sh"
  printf '#!/bin/sh\nexec %s "$@"\n' "$(printf '%q ' "${converter[@]}")" >"$tree/build-demo/zip2apng"
  chmod +x "$tree/build-demo/zip2apng"
  stub cmake
  # zip -0 -r frames: the folder first, then its pictures; and an entry whose
  # bytes are no picture as stored.
  { local_entry frames/ ''; local_entry frames/a.jpg 'JFIF?'; } >"$work/folder.zip"
  { local_entry a.png 'PNG?'; local_entry b.png 'PNG?'; } >"$work/compressed.zip"
  local archive expected status
  for archive in folder compressed; do
    status=0
    PATH=$stubs:$PATH bash "$tree/tools/run_demo.sh" "$work/$archive.zip" >"$work/out.txt" 2>"$work/err.txt" || status=$?
    [ "$status" -eq 2 ] || { cat "$work/err.txt"; fail "run_demo.sh $archive.zip exited with $status, not 2"; }
    case $archive in
      folder) expected='entry 1, frames/, is a folder: .* zip -j' ;;
      compressed) expected='entry 1, a.png, is not a JPEG or PNG picture as stored; .* zip -0' ;;
    esac
    grep -q "^run_demo.sh: $expected" "$work/err.txt" || { cat "$work/err.txt"; fail "$archive.zip: no line matching $expected"; }
  done
  echo "run_demo.sh refused entries: ok"
}

check_install_deps_user() {
  # Only the stubs and the few real tools the script uses are on PATH, so no
  # sudo is found: a user id other than 0, and every package reported missing.
  printf '#!/bin/sh\necho 1000\n' >"$stubs/id"
  printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"
  chmod +x "$stubs/id" "$stubs/dpkg-query"
  stub apt-get
  ln -s "$(command -v grep)" "$stubs/grep"
  local status=0
  PATH=$stubs /bin/bash "$source_dir/tools/install_deps.sh" build >"$work/out.txt" 2>"$work/err.txt" || status=$?
  [ "$status" -eq 1 ] || { cat "$work/err.txt"; fail "install_deps.sh exited with $status, not 1"; }
  [ ! -s "$work/calls.log" ] || { cat "$work/calls.log"; fail "install_deps.sh ran apt-get without root"; }
  grep -q 'missing: .*libdeflate-dev' "$work/err.txt" || { cat "$work/err.txt"; fail "the missing packages are not named"; }
  grep -q 'apt-get install .*libdeflate-dev' "$work/err.txt" || { cat "$work/err.txt"; fail "the command for root is not given"; }
  echo "install_deps.sh without root: ok"
}

check_install_deps_progress() {
  printf '#!/bin/sh\necho 0\n' >"$stubs/id"
  printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"
  # apt-get: the simulation lists three packages, the install sets them up.
  cat >"$stubs/apt-get" <<'EOF'
#!/bin/sh
case " $* " in
  *" -s "*) printf 'Inst cmake (1)\nInst g++ (1)\nInst libdeflate-dev (1)\n' ;;
  *" install "*) printf 'Unpacking cmake (1) ...\nSetting up cmake (1) ...\nSetting up g++ (1) ...\nSetting up libdeflate-dev (1) ...\nProcessing triggers for man-db (1) ...\n' ;;
esac
EOF
  chmod +x "$stubs/id" "$stubs/dpkg-query" "$stubs/apt-get"
  local tool
  for tool in grep env; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
  local status=0
  PATH=$stubs /bin/bash "$source_dir/tools/install_deps.sh" build >"$work/out.txt" 2>"$work/err.txt" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/err.txt"; fail "install_deps.sh exited with $status, not 0"; }
  local expected
  expected=$(printf '  set up 1/3: cmake\n  set up 2/3: g++\n  set up 3/3: libdeflate-dev')
  [ "$(grep '^  set up ' "$work/out.txt")" = "$expected" ] ||
    { cat "$work/out.txt"; fail "the packages set up are not counted, one to a line"; }
  echo "install_deps.sh progress: ok"
}

check_cross_test_user() {
  # As above, with no foreign architecture added and the sysroot in a folder
  # the user may write.
  printf '#!/bin/sh\n[ "$1" = -un ] && echo tester || echo 1000\n' >"$stubs/id"
  printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"
  chmod +x "$stubs/id" "$stubs/dpkg-query"
  stub apt-get
  stub dpkg
  local tool
  for tool in grep cat dirname nproc; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
  local status=0
  PATH=$stubs ZIP2APNG_SYSROOT=$work/sysroot /bin/bash "$source_dir/tools/cross_test.sh" s390x \
    >"$work/out.txt" 2>"$work/err.txt" || status=$?
  [ "$status" -eq 1 ] || { cat "$work/err.txt"; fail "cross_test.sh exited with $status, not 1"; }
  ! grep -qE '^apt-get|--add-architecture' "$work/calls.log" ||
    { cat "$work/calls.log"; fail "cross_test.sh ran apt-get or dpkg's changes without root"; }
  grep -q 'missing: .*g++-s390x-linux-gnu' "$work/err.txt" || { cat "$work/err.txt"; fail "the missing packages are not named"; }
  grep -q 'apt-get install .*g++-s390x-linux-gnu' "$work/err.txt" || { cat "$work/err.txt"; fail "the install command for root is not given"; }
  grep -q 'dpkg --add-architecture s390x' "$work/err.txt" || { cat "$work/err.txt"; fail "the architecture command for root is not given"; }
  [ ! -e "$work/sysroot" ] || fail "cross_test.sh made the sysroot before root's commands"
  echo "cross_test.sh without root: ok"
}

case "$mode" in
  run_demo_argument) check_run_demo_argument ;;
  run_demo_refused_entry) check_run_demo_refused_entry ;;
  install_deps_user) check_install_deps_user ;;
  install_deps_progress) check_install_deps_progress ;;
  cross_test_user) check_cross_test_user ;;
  *) fail "unknown mode $mode" ;;
esac
