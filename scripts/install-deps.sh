#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing,
# so a second run is quick and silent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  liblua5.2-dev libpugixml-dev libcpp-httplib-dev libboost-dev
  libssl-dev zlib1g-dev liblzma-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  lzma-alone xz-utils openssl
  libsqlite3-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
