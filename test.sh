#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-test/
# and runs every test; exits non-zero on any failure. Each phase ends with a line
# "test.sh: <phase> took <n> s" (scripts/measure-test-speed.sh reads them).
set -euo pipefail
cd "$(dirname "$0")"
phase_name=""
phase_start=0
phase_cpu=0
times_file=$(mktemp)
safety_log=$(mktemp)
safety_pid=""
trap 'rm -f "$times_file" "$safety_log"; [ -z "$safety_pid" ] || kill "$safety_pid" 2>/dev/null || true' EXIT
phase() { # ends the running phase, if any, and starts the one named
  local cpu
  # CPU time of the programs this script ran so far: the 2nd line of the builtin `times`, run
  # here and not in a subshell, whose children would be other ones.
  times >"$times_file"
  cpu=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] }
                       printf "%d", n }' "$times_file")
  [ -z "$phase_name" ] ||
    echo "test.sh: $phase_name took $((SECONDS - phase_start)) s (CPU $((cpu - phase_cpu)) s)"
  phase_name=${1:-}
  phase_start=$SECONDS
  phase_cpu=$cpu
}
phase dependencies
./scripts/install-deps.sh
jobs=$(nproc)
phase configure
# The benchmark programs are configured but not built, so that the include check sees their
# targets; their sources are built into one program whose runs check that every benchmark runs
# to its end (bench/CMakeLists.txt). -Og compiles a third faster than -O1 under the sanitizers;
# the tests run about as fast.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSAROTH_SANITIZE=ON \
      -DTESSAROTH_BENCHMARKS=ON -DTESSAROTH_BENCHMARK_RUNS=ON -DCMAKE_CXX_FLAGS_DEBUG="-Og -g" >/dev/null
phase build
# Clang's thread-safety analysis over the libraries (skipped when clang is missing). It needs only
# the configured compile commands, so it runs beside the build at the lowest priority, on the
# cores the build leaves idle (its start, its links, its last units); what is left of it once
# the build is done is its phase.
nice -n 19 ./scripts/thread-safety-check.sh build-test "$jobs" >"$safety_log" 2>&1 &
safety_pid=$!
cmake --build build-test -j "$jobs"
phase "thread-safety pass"
safety_status=0
wait "$safety_pid" || safety_status=$?
safety_pid=""
cat "$safety_log"
[ "$safety_status" -eq 0 ] || exit "$safety_status"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
phase "include check"
ctest --test-dir build-test --output-on-failure -R '^include_layering$'
phase tests
# Two slots a core: black boxes mostly wait for their servers. The tests that keep a core busy
# also take one of the "cores" resource declared here, one a core (tests/CMakeLists.txt); the two
# longest planet tests take two (tests/server/PlanetSurfaceTimeouts.cmake), so a machine of one
# core declares two.
resources=$PWD/build-test/ctest-resources.json # ctest reads it from inside build-test
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' \
       "$((jobs < 2 ? 2 : jobs))" >"$resources"
ctest --test-dir build-test --output-on-failure -j "$((2 * jobs))" --resource-spec-file "$resources" \
      -E '^include_layering$'
phase
