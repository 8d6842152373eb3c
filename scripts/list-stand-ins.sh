#!/usr/bin/env bash
# Lists the stand-ins for subsystems that are not built yet, grouped by subsystem number: every
# "Stand-in (subsystem N): ..." comment in the sources, with its file and line. A listing, not a
# check: it always exits 0. Usage: scripts/list-stand-ins.sh [SUBSYSTEM]
set -euo pipefail
cd "$(dirname "$0")/.."
want=${1:-}
grep -rnE --include='*.h' --include='*.cpp' 'Stand-in \(subsystem [0-9]+\)' \
    platform core net database world handlers scripting formulas terrain universe physics rules game \
    items quests server tools services 2>/dev/null |
  sed -E 's/^([^:]+:[0-9]+):.*Stand-in \(subsystem ([0-9]+)\):?[[:space:]]*(.*)$/\2\t\1\t\3/' |
  { if [ -n "$want" ]; then awk -F'\t' -v s="$want" '$1 == s'; else cat; fi; } |
  sort -t$'\t' -k1,1n -k2,2 |
  awk -F'\t' '$1 != last { printf "subsystem %s\n", $1; last = $1 } { printf "  %s  %s\n", $2, $3 }'
