#!/usr/bin/env bash
# Builds the server in Release into build/ and starts it with its defaults
# (extra arguments are passed on to the server).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAROTH_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/tessaroth-server ]; then
  exec build/tessaroth-server "$@"
fi
echo "Built the libraries; the server executable is not part of the build yet."
