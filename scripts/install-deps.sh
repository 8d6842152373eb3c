#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing,
# so a second run is quick and silent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache lld
  liblua5.2-dev libpugixml-dev libcpp-httplib-dev libboost-dev
  libssl-dev zlib1g-dev liblzma-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  lzma-alone xz-utils openssl
  libsqlite3-dev libstb-dev libmuparser-dev libzstd-dev
  python3-aiosmtpd
  miniupnpd-nftables miniupnpc nftables iproute2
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

# Another package run (an install in another shell, the daily update) holds the package locks
# for a while: wait for it, up to ten minutes, instead of failing at once with status 100.
lock_wait_seconds=600
retry_seconds=${TESSAROTH_APT_RETRY_SECONDS:-5}
apt_get() {
  local err status waited=0
  err=$(mktemp)
  while :; do
    status=0
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait_seconds" "$@" 2>"$err" || status=$?
    cat "$err" >&2
    if [ "$status" -eq 100 ] && grep -qiE 'could not get lock|unable to (acquire|lock)' "$err" &&
       [ "$waited" -lt "$lock_wait_seconds" ]; then
      echo "Waiting for another package run to finish..." >&2
      sleep "$retry_seconds"
      waited=$((waited + retry_seconds))
      continue
    fi
    rm -f "$err"
    return "$status"
  done
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
