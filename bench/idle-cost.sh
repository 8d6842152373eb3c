#!/usr/bin/env bash
# The processor time the real server costs while nothing happens, and with 1,000 silent
# connections of which 900 wait for a place (MaxPlayers 100). Starts the given server binary
# on a fresh world in a temporary folder, on a free loopback port, and reads its CPU time from
# /proc before and after each measuring window.
#
#   bench/idle-cost.sh [SERVER_BINARY] [SECONDS]
#
# Default binary: build/tessaroth-server (the Release build of ./run.sh); default window 20 s.
# Reports the share of one core, the wake-ups per second of all its threads, and its resident
# memory. A build with sanitizers costs several times more than a Release build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
server=$(realpath "${1:-$root/build/tessaroth-server}")
seconds=${2:-20}
connections=1000
waiting=900

work=$(mktemp -d /tmp/tessaroth-idle-cost-XXXXXX)
server_pid=""
holder_pid=""
cleanup() {
    [[ -n "$holder_pid" ]] && kill "$holder_pid" 2>/dev/null || true
    if [[ -n "$server_pid" ]]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cp -r "$root/data" "$work/data"
rm -rf "$work/data/cache"
mkdir -p "$work/saves/default"
# Logins never come: the login time limit is set above the window so no place is given back.
cat > "$work/saves/default/config.xml" <<XML
<Server><MaxPlayers>$((connections - waiting))</MaxPlayers><LoginTimeoutSeconds>1501</LoginTimeoutSeconds>
<MaxWaitingConnections>$((connections * 2))</MaxWaitingConnections></Server>
XML

# A free port whose successor is free too (the server listens on both).
port=$(python3 -c '
import socket
for _ in range(100):
    a = socket.socket(); a.bind(("127.0.0.1", 0)); p = a.getsockname()[1]
    b = socket.socket()
    try:
        b.bind(("127.0.0.1", p + 1)); print(p); break
    except OSError: pass
    finally: a.close(); b.close()
')

(cd "$work" && exec "$server" --port "$port" --disable_auto_update >"$work/stdout.txt" 2>&1) &
server_pid=$!
for _ in $(seq 1 1800); do
    grep -q "Successfully started game server." "$work/stdout.txt" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "the server did not start:"; cat "$work/stdout.txt"; exit 1; }
    sleep 0.1
done
grep -q "Successfully started game server." "$work/stdout.txt" || { echo "the server did not start in time"; exit 1; }

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }
wakeups() { cat /proc/"$server_pid"/task/*/status | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s}'; }
resident_mib() { awk '/^VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$server_pid/status"; }

# One window: share of a core in percent and wake-ups per second.
measure() {
    local t0 w0 s0 t1 w1 s1
    t0=$(cpu_ticks); w0=$(wakeups); s0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(cpu_ticks); w1=$(wakeups); s1=$(date +%s.%N)
    awk -v t="$((t1 - t0))" -v w="$((w1 - w0))" -v a="$s0" -v b="$s1" -v hz="$ticks_per_second" \
        'BEGIN {printf "%.2f %% of a core, %.0f wake-ups/s", 100 * t / hz / (b - a), w / (b - a)}'
}

sleep 3 # the start's own work settles
threads=$(ls /proc/"$server_pid"/task | wc -l)
echo "server: $server ($threads threads)"
echo "idle:                          $(measure), $(resident_mib) MiB resident"

coproc HOLDER { exec python3 "$root/bench/hold-connections.py" --port "$port" --count "$connections"; }
holder_pid=$HOLDER_PID
read -r ready held failed <&"${HOLDER[0]}"
[[ "$ready" == "ready" ]] || { echo "the connection holder failed"; exit 1; }
sleep 3 # the last positions are sent
echo "$held connections ($failed failed), $waiting wait: $(measure), $(resident_mib) MiB resident"
