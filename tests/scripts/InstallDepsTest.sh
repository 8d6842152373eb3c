#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for the package tools: a package lock held by
# another run is waited for; any other failure is reported at once with its status.
set -uo pipefail
script="$1/scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/dpkg-query" <<'TOOL'
#!/usr/bin/env bash
exit 1
TOOL
cat > "$work/bin/sudo" <<'TOOL'
#!/usr/bin/env bash
exec "$@"
TOOL
# apt-get: the first $LOCKED calls find the lock held, then it fails with $FAILURE or succeeds.
cat > "$work/bin/apt-get" <<'TOOL'
#!/usr/bin/env bash
calls=$(( $(cat "$WORK/calls" 2>/dev/null || echo 0) + 1 ))
echo "$calls" > "$WORK/calls"
echo "$*" >> "$WORK/arguments"
if [ "$calls" -le "$LOCKED" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
if [ -n "$FAILURE" ]; then
  echo "E: $FAILURE" >&2
  exit 100
fi
exit 0
TOOL
chmod +x "$work/bin/"*

run() { # LOCKED FAILURE -> status of the script
  rm -f "$work/calls" "$work/arguments"
  PATH="$work/bin:$PATH" WORK="$work" LOCKED="$1" FAILURE="$2" TESSAROTH_APT_RETRY_SECONDS=0 \
    bash "$script" > "$work/out" 2>&1
}
fail() { echo "FAILED: $*"; cat "$work/out"; exit 1; }

run 2 "" || fail "a lock held for two calls was not waited for (status $?)"
[ "$(cat "$work/calls")" -eq 4 ] || fail "expected 4 apt-get calls (two waits, update, install)"

run 0 "Unable to locate package nothing-like-this"
status=$?
[ "$status" -eq 100 ] || fail "another failure gave status $status instead of 100"
[ "$(cat "$work/calls")" -eq 1 ] || fail "another failure was retried"
echo "ok"
