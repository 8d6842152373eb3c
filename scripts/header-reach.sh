#!/usr/bin/env bash
# Counts, per header of the repository, the translation units that include it (directly or
# through other headers): every source of a configured build (its compile_commands.json), unity
# batches counted as the sources they hold, tests and benchmarks included. The preprocessor
# lists each source's headers (-MM); nothing is compiled. A measure, not a check: exit 0.
# Two counts: translation units (what the compiler does: a source built into two programs, as a
# bench source is into benchmarks and benchmark_runs, is preprocessed twice and counts twice) and
# distinct source files (what an include edit can change: each file once, whatever builds it).
# Usage: scripts/header-reach.sh BUILD_DIR [JOBS] [TOP] [HEADER...]
#   prints the number of units and of distinct sources, then the TOP (default 10) headers with
#   the most including units and the TOP with the most units x lines, then each HEADER named
#   (repository-relative) with both counts.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [JOBS] [TOP] [HEADER...]}
jobs=${2:-2}
top=${3:-10}
shift $(($# < 3 ? $# : 3))
root=$(cd "$(dirname "$0")/.." && pwd)
commands=$build/compile_commands.json
[ -f "$commands" ] || { echo "no $commands: configure the build first" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One command line per source; the precompiled header's own build is left out, and sources are
# preprocessed without it.
. "$(dirname "$0")/compile-commands.sh"
source_commands "$commands" |
  grep -v -e 'cmake_pch\.hxx\.cxx' |
  sed -e 's/ -o [^ ]*//' -e 's/ -c / /' -e 's# -include [^ ]*cmake_pch\.hxx##' -e 's/ -Winvalid-pch//' |
  awk -v dir="$out" '{ printf "%s -MM -MF %s/%d.d\n", $0, dir, NR }' |
  (cd "$build" && xargs -d '\n' -P "$jobs" -I{} sh -c '{}')

# A depfile names the object, the source, then its headers; one line per unit and repository
# header it includes, the unit's source first.
for d in "$out"/*.d; do
  sed -e 's/\\$//' "$d" | tr ' ' '\n' | grep . |
    awk 'NR == 2 { src = $0 } NR >= 3 { print src, $0 }' | sort -u
done |
  awk -v root="$root/" 'index($2, root) == 1 { h = substr($2, length(root) + 1)
    if (h !~ /^build/ && h ~ /\.(h|hpp|hxx)$/) print $1, h }' >"$out/pairs"
awk '{ print $2 }' "$out/pairs" | sort | uniq -c | sort -k1,1nr -k2 >"$out/counts"
sort -u "$out/pairs" | awk '{ print $2 }' | sort | uniq -c >"$out/distinct"

while read -r n h; do
  printf '%s %s %s\n' "$h" "$n" "$(wc -l <"$root/$h")"
done <"$out/counts" | awk '{ print $1, $2, $3, $2 * $3 }' >"$out/table"
row() { printf '%-44s %8s %6s %10s\n' "$@"; }
units=$(ls "$out"/*.d | wc -l)
sources=$(for d in "$out"/*.d; do sed -e 's/\\$//' "$d" | tr ' ' '\n' | grep . | sed -n 2p; done | sort -u | wc -l)
echo "translation units: $units; distinct sources: $sources"
echo "by including units:"
row header units lines product
sort -k2,2nr -k1,1 "$out/table" | awk -v n="$top" 'NR <= n' | while read -r a b c d; do row "$a" "$b" "$c" "$d"; done
echo "by including units x lines:"
row header units lines product
sort -k4,4nr -k1,1 "$out/table" | awk -v n="$top" 'NR <= n' | while read -r a b c d; do row "$a" "$b" "$c" "$d"; done
if [ $# -gt 0 ]; then
  echo "named (units, then distinct sources):"
  for h in "$@"; do
    n=$(awk -v h="$h" '$2 == h { print $1 }' "$out/counts"); n=${n:-0}
    m=$(awk -v h="$h" '$2 == h { print $1 }' "$out/distinct"); m=${m:-0}
    printf '%-44s %5s of %5s units (%s %%) %5s of %5s sources (%s %%)\n' "$h" "$n" "$units" \
      "$(awk -v a="$n" -v b="$units" 'BEGIN { printf "%.1f", 100 * a / b }')" "$m" "$sources" \
      "$(awk -v a="$m" -v b="$sources" 'BEGIN { printf "%.1f", 100 * a / b }')"
  done
fi
