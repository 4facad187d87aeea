#!/usr/bin/env bash
# Checks of the set-up scripts that need no build and no root, one per mode:
#   tools_test.sh run_demo_argument SOURCE_DIR  a missing or unreadable archive is
#       refused with a message naming it, before anything is installed or built.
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
  install_deps_user) check_install_deps_user ;;
  install_deps_progress) check_install_deps_progress ;;
  cross_test_user) check_cross_test_user ;;
  *) fail "unknown mode $mode" ;;
esac
