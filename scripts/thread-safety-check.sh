#!/usr/bin/env bash
# Runs Clang's thread-safety analysis over every library and program source of a configured
# build (its compile_commands.json), in parallel and without code generation. Any
# thread-safety warning fails the check; other warnings are left to the compiler build.
# Usage: scripts/thread-safety-check.sh BUILD_DIR [JOBS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [JOBS]}
jobs=${2:-$(nproc)}
clang=$(command -v clang++ || true)
if [ -z "$clang" ]; then
  echo "thread-safety check skipped: clang++ is not installed"
  exit 0
fi
commands=$build/compile_commands.json
[ -f "$commands" ] || { echo "no $commands: configure the build first" >&2; exit 1; }

# Each unit is checked as the build compiles it: a unity batch as a whole, so the headers its
# sources share are parsed once per batch, not once per source. The analysis works function by
# function, so a batch checks every function of every source it holds. g++'s garbage collection
# parameters (CMakeLists.txt) are left out: clang has no such parameters.
. "$(dirname "$0")/compile-commands.sh"

# The standard library's headers are most of what parsing a source costs: they are parsed once,
# into a precompiled header that every source starts from. (A source that forgets a standard
# header is therefore not found here; one that forgets a header of the project still is.) A
# precompiled header fits only units compiled with its options (include paths, defines, -O), so
# there is one for each set of options two or more units share; a unit with options of its own is
# parsed without one. Warning options do not change what a header means, so they may differ.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unit_commands "$commands" | grep -v -e '/tests/' -e '/bench/' |
  sed -e "s#^[^ ]*[ ]#$clang #" -e 's/ -o [^ ]*//' -e 's/ -c / /' -e 's/ --param=ggc-[^ ]*//g' \
      -e 's/$/ -fsyntax-only -Wno-everything -Wthread-safety -Werror=thread-safety/' >"$work/commands"
printf '#include <%s>\n' algorithm array atomic charconv chrono cmath condition_variable cstddef \
  cstdint cstring deque functional limits list map memory mutex numbers optional random set span \
  string string_view thread tuple type_traits unordered_map unordered_set utility vector \
  >"$work/std.h"
# options LINE: the command without its source, its check options and its warning options.
options_awk='function options(line) { sub(/ -fsyntax-only.*/, "", line); sub(/ [^ ]*$/, "", line)
                                      gsub(/ -W[^ ]*/, "", line); return line }'
awk "$options_awk"' { print options($0) }' "$work/commands" | sort | uniq -c | awk '$1 >= 2' |
  sed 's/^ *[0-9]* //' >"$work/option-sets"
n=0
while IFS= read -r flags; do
  n=$((n + 1))
  if (cd "$build" && $flags -x c++-header "$work/std.h" -o "$work/std$n.pch" -Wno-everything) &&
     [ -s "$work/std$n.pch" ]; then
    printf '%s\t%s\n' "$work/std$n.pch" "$flags" >>"$work/pchs"
  fi
done <"$work/option-sets"
if [ -s "$work/pchs" ]; then
  awk -F '\t' "$options_awk"'
    NR == FNR { pch[$2] = $1; next }
    { o = options($0); if (o in pch) $0 = $0 " -include-pch " pch[o]
      print }' "$work/pchs" "$work/commands" >"$work/commands.pch" && mv "$work/commands.pch" "$work/commands"
fi
(cd "$build" && xargs -d '\n' -P "$jobs" -I{} sh -c '{}' <"$work/commands") ||
  { echo "thread-safety check failed: see the diagnostics above" >&2; exit 1; }
