#!/usr/bin/env bash
# Measures ./test.sh as a new user meets it: a fresh clone of one commit, pinned to a few
# cores, with the compiler cache disabled. Reports the wall time of each phase test.sh names
# (dependencies, configure, build, thread-safety pass, include check, tests), the machine's
# load meanwhile (a shared machine distorts every figure: read them with the load), and the
# ten slowest compile units and tests.
#
# Usage: scripts/measure-test-speed.sh [COMMIT] [CPUS]
#   COMMIT  what to measure (default HEAD); uncommitted changes are not measured
#   CPUS    the cores for taskset (default 0,1: two cores)
# Environment: TESSAROTH_MEASURE_DIR  where the clone goes (default a new folder under /tmp;
#              it is kept, with its build-test/ and the log, for a closer look)
#              TESSAROTH_MEASURE_CACHE=1  keep the compiler cache (for a warm measurement)
set -euo pipefail
source_repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$source_repo" rev-parse --verify "${1:-HEAD}^{commit}")
cpus=${2:-0,1}
work=${TESSAROTH_MEASURE_DIR:-$(mktemp -d /tmp/tessaroth-measure.XXXXXX)}
clone=$work/clone
log=$work/test.log
loads=$work/load.log

git clone --quiet --no-checkout "$source_repo" "$clone"
git -C "$clone" checkout --quiet --detach "$commit"

# The load average, sampled every five seconds while test.sh runs: "<epoch> <1-minute load>".
(while :; do echo "$(date +%s) $(cut -d' ' -f1 /proc/loadavg)"; sleep 5; done) >"$loads" &
sampler=$!
trap 'kill "$sampler" 2>/dev/null || true' EXIT

echo "Measuring $commit on cores $cpus ($(nproc --all) on the machine), clone in $clone"
start=$(date +%s)
status=0
# Each line of test.sh's output gets the time it arrived, so that phases can be matched to load.
(
  cd "$clone"
  if [ "${TESSAROTH_MEASURE_CACHE:-0}" != 1 ]; then export CCACHE_DISABLE=1; fi
  # A temporary folder of its own, as a machine of its own has: measurements run side by side
  # would otherwise meet in the files some tests keep there under fixed names.
  mkdir -p "$work/tmp"
  export TMPDIR=$work/tmp
  taskset -c "$cpus" ./test.sh 2>&1
) | while IFS= read -r line; do printf '%s %s\n' "$(date +%s)" "$line"; done >"$log" || status=$?
end=$(date +%s)
kill "$sampler" 2>/dev/null || true

# Mean and highest 1-minute load between two epochs.
load_between() {
  awk -v from="$1" -v to="$2" '$1 >= from && $1 <= to { n++; s += $2; if ($2 > m) m = $2 }
    END { if (n) printf "load %.1f (max %.1f)", s / n, m; else printf "load n/a" }' "$loads"
}

echo
echo "== Phases (wall time, CPU time of its programs, and the mean 1-minute load average of the"
echo "   machine meanwhile: on a loaded machine the wall times stretch, the CPU times much less)"
phase_start=$start
grep -E '^[0-9]+ test\.sh: .* took [0-9]+ s' "$log" | while read -r at _ rest; do
  name=${rest% took *}
  seconds=${rest##* took }
  printf '  %-20s %-22s %s\n' "$name" "$seconds" "$(load_between "$phase_start" "$at")"
  phase_start=$at
done
printf '  %-20s %-22s %s\n' "total" "$((end - start)) s" "$(load_between "$start" "$end")"
grep -E 'tests passed|tests failed' "$log" | sed 's/^[0-9]* /  /' || true

build=$clone/build-test
echo
echo "== Ten slowest compile units (seconds, from .ninja_log)"
if [ -f "$build/.ninja_log" ]; then
  awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$build/.ninja_log" |
    sort -rn | head -10
  awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { n++; s += ($2 - $1) / 1000 }
    END { printf "  %d compile units, %.0f s of compiling in all\n", n, s }' "$build/.ninja_log"
fi

echo
echo "== Ten slowest tests (seconds, from CTest's timing)"
costs=$build/Testing/Temporary/CTestCostData.txt
if [ -f "$costs" ]; then
  awk '/^---/ { exit } NF == 3 { printf "%8.1f  %s\n", $3, $1 }' "$costs" | sort -rn | head -10
fi

echo
echo "Log: $log (exit status of test.sh: $status)"
exit "$status"
