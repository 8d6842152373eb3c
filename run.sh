#!/usr/bin/env bash
# Builds the server in Release into build/ and starts it on the world saves/default/ with its
# defaults (extra arguments are passed on to the server). Ctrl+C stops it cleanly.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAROTH_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
# The working folder is the repository root: the game data in data/, the world in saves/default/.
# A new world takes the sample world's settings (its welcome text); an existing one keeps its own.
if [ ! -e saves/default/config.xml ]; then
  mkdir -p saves/default
  cp tools/sampleworld/config.xml saves/default/config.xml
fi
exec build/tessaroth-server "$@"
