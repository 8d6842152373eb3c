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

# A unity batch is checked as its sources, each on its own: every source is parsed once, and a
# source that compiles only after another one's includes fails here although the batch compiles.
. "$(dirname "$0")/compile-commands.sh"

# Tests and benchmarks are left out. The compiler is swapped for clang++, and the object output
# for a syntax-only pass.
source_commands "$commands" |
  grep -v -e '/tests/' -e '/bench/' |
  sed -e "s#^[^ ]*[ ]#$clang #" -e 's/ -o [^ ]*//' -e 's/ -c / /' \
      -e 's/$/ -fsyntax-only -Wno-everything -Wthread-safety -Werror=thread-safety/' |
  (cd "$build" && xargs -d '\n' -P "$jobs" -I{} sh -c '{}') ||
  { echo "thread-safety check failed: see the diagnostics above" >&2; exit 1; }
