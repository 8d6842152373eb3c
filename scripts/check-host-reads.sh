#!/usr/bin/env bash
# Fails when production code asks whether a host is installed: every host is installed at
# start-up (a stand-in where its subsystem is not built), so such a test can only hide a missing
# install as "nothing to do". Tests and benchmarks may ask. Usage: scripts/check-host-reads.sh [ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
found=$(grep -rnE --include='*.h' --include='*.cpp' 'IsInstalled[[:space:]]*\(' . \
          --exclude-dir=tests --exclude-dir=bench --exclude-dir='build*' --exclude-dir=.git |
        grep -v '^\./core/Host\.h:' || true)
if [ -n "$found" ]; then
    echo "Host<...>::IsInstalled() outside tests/ and bench/ (install a stand-in instead):"
    echo "$found"
    exit 1
fi
