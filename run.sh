#!/usr/bin/env bash
# Builds the server in Release into build/ and starts it on the world saves/default/ with its
# defaults (extra arguments are passed on to the server). Ctrl+C stops it cleanly.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAROTH_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
# The working folder is the repository root: the game data in data/, the world in saves/default/.
exec build/tessaroth-server "$@"
