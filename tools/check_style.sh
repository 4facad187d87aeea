#!/usr/bin/env bash
# The style checks that can fail, each named on the command line:
#
#   tools/check_style.sh CHECK...    CHECK: tidy, shadow or format
#
#   tidy    clang-tidy with the project's .clang-tidy (naming rules, bugprone and
#           performance checks, every finding an error) over every source file
#           of the strict build's compile_commands.json, in parallel
#   shadow  the strict build (preset strict: everything, the benchmarks
#           included, with -Wshadow -Werror) in build-strict/
#   format  clang-format --dry-run --Werror over the tracked C++ files
#
# Before each check a canary with a deliberate violation, in a scratch folder of
# build-strict/, must be caught; otherwise the configuration has stopped checking
# anything (a file that no longer parses, a filter that matches nothing) and the
# check fails. JOBS sets the parallelism (default: the number of processors).
set -euo pipefail

usage() { echo "usage: $0 tidy|shadow|format..." >&2; exit 64; }
[[ $# -ge 1 ]] || usage
for check in "$@"; do
  [[ $check == tidy || $check == shadow || $check == format ]] || usage
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
build=$root/build-strict
canary=$build/style-canary
failed=0

fail() {
  echo "check_style: $*" >&2
  failed=1
}

# Configured each time, so that compile_commands.json lists the sources as they
# are now.
configureStrict() {
  cmake --preset strict >/dev/null
}

# The compile command of a project source in the strict build, for the canaries.
compileFlagsOf() {
  python3 - "$build/compile_commands.json" "$1" <<'EOF'
import json, shlex, sys
entries, source = json.load(open(sys.argv[1])), sys.argv[2]
for e in entries:
    if e["file"] == source:
        words = shlex.split(e["command"]) if "command" in e else e["arguments"]
        keep, skip = [], False
        for w in words[1:]:
            if skip:
                skip = False
            elif w in ("-o", "-c"):
                skip = w == "-o"
            elif w != source:
                keep.append(w)
        print(words[0])
        print("\n".join(keep))
        break
EOF
}

runTidy() {
  configureStrict
  # The configuration must be the project's and parse: clang-tidy 14 reports a
  # bad .clang-tidy and then checks with its defaults, exiting 0.
  local dumped
  if ! dumped=$(clang-tidy --dump-config "$root/base/error.cpp" 2>&1) ||
      grep -q "Error parsing" <<<"$dumped" ||
      ! grep -q "readability-identifier-naming.GlobalFunctionCase" <<<"$dumped" ||
      ! grep -Eq "^WarningsAsErrors: +'\*'" <<<"$dumped"; then
    fail "tidy: .clang-tidy does not parse or is not the project's naming configuration"
    return
  fi

  # The canary: a misnamed function in a source and in a header of a project
  # folder name, both of which must be reported.
  rm -rf "$canary" && mkdir -p "$canary/base"
  cat >"$canary/base/canary.h" <<'EOF'
#pragma once
namespace zip2apng::base {
int misnamed_exported_function();
}  // namespace zip2apng::base
EOF
  cat >"$canary/canary.cpp" <<'EOF'
#include "base/canary.h"
namespace zip2apng::base {
namespace {
int MisnamedInternalFunction() { return 1; }
}  // namespace
int misnamed_exported_function() { return MisnamedInternalFunction(); }
}  // namespace zip2apng::base
EOF
  local report
  report=$(clang-tidy --quiet "$canary/canary.cpp" -- -std=c++20 -I"$canary" 2>&1 || true)
  if ! grep -q "canary.h:.*misnamed_exported_function.*readability-identifier-naming" <<<"$report" ||
      ! grep -q "canary.cpp:.*MisnamedInternalFunction.*readability-identifier-naming" <<<"$report"; then
    fail "tidy: the canary's misnamed functions were not reported:"$'\n'"$report"
    return
  fi

  local sources
  sources=$(python3 - "$build/compile_commands.json" "$root" <<'EOF'
import json, sys
root = sys.argv[2] + "/"
files = {e["file"] for e in json.load(open(sys.argv[1]))}
print("\n".join(sorted(f for f in files if f.startswith(root) and not f[len(root):].startswith("build"))))
EOF
)
  if [[ -z $sources ]]; then
    fail "tidy: no project sources in $build/compile_commands.json"
    return
  fi
  local out=$build/clang-tidy.log status=0 total checked=0 file
  total=$(wc -l <<<"$sources")
  echo "clang-tidy: $total files, $jobs at a time"
  : >"$out"
  # Each file is named once it is checked, counted, as the whole takes minutes;
  # the findings go to the log.
  # shellcheck disable=SC2016  # the script is sh's, with its own arguments
  xargs -P "$jobs" -n 1 sh -c 'clang-tidy -p "$0" --quiet "$2" >>"$1" 2>&1; status=$?; echo "$2"; exit $status' \
      "$build" "$out" <<<"$sources" |
    while IFS= read -r file; do
      checked=$((checked + 1))
      echo "clang-tidy: $checked/$total ${file#"$root"/}"
    done || status=$?
  # A header's finding shows once for every file that includes it.
  if [[ $status -ne 0 ]] || grep -Eq "(warning|error):" "$out"; then
    grep -E "(warning|error):" "$out" | sort -u >&2 || true
    fail "tidy: findings above (whole output in $out)"
  fi
}

runShadow() {
  cmake --preset strict >/dev/null
  local flags compiler
  mapfile -t flags < <(compileFlagsOf "$root/base/error.cpp")
  if [[ ${#flags[@]} -lt 2 ]]; then
    fail "shadow: no compile command for base/error.cpp in $build"
    return
  fi
  compiler=${flags[0]}
  flags=("${flags[@]:1}")
  # The canary: a local that shadows a parameter must fail to compile.
  mkdir -p "$canary"
  printf 'int canary(int value) {\n  { int value = 2; return value; }\n}\n' >"$canary/shadow.cpp"
  local report
  report=$("$compiler" "${flags[@]}" -fsyntax-only "$canary/shadow.cpp" 2>&1 || true)
  if ! grep -q "shadows a parameter \[-Werror=shadow\]" <<<"$report"; then
    fail "shadow: the strict flags let a shadowing declaration through: ${flags[*]}"
    return
  fi
  cmake --build --preset strict -j "$jobs" || fail "shadow: the strict build failed"
}

runFormat() {
  # The canary: badly laid out code under a project folder must be reported.
  if printf 'int  canary( ) {return 1 ;}\n' |
      clang-format --dry-run --Werror --assume-filename="$root/base/canary.cpp" >/dev/null 2>&1; then
    fail "format: clang-format accepts a badly formatted canary (is .clang-format readable?)"
    return
  fi
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
  if [[ ${#files[@]} -eq 0 ]]; then
    fail "format: no tracked C++ files"
    return
  fi
  echo "clang-format: ${#files[@]} files"
  clang-format --dry-run --Werror "${files[@]}" || fail "format: files above differ from .clang-format"
}

for check in "$@"; do
  start=$SECONDS
  case $check in
    tidy) runTidy ;;
    shadow) runShadow ;;
    format) runFormat ;;
  esac
  echo "check_style: $check took $((SECONDS - start)) s"
done
exit "$failed"
