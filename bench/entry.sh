#!/usr/bin/env bash
# Entry benchmarks: cold start of the application to its first frame of the create-room
# screen, and a room-create round trip through corvane-cli next to curl doing the same
# POST (the ratio says what our client adds over a bare HTTP request).
# Needs a built tree (scripts/setup.sh) and Xvfb. Usage: bench/entry.sh [runs]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-10}
build=${CORVANE_BUILD_DIR:-$root/build}
port=3918
origin="http://127.0.0.1:$port"

data=$(mktemp -d)
HOST=127.0.0.1 PORT=$port DATA_DIR=$data node "$root/server/src/main.js" >/dev/null &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$data"' EXIT
for _ in $(seq 50); do curl -fsS "$origin/health" >/dev/null 2>&1 && break; sleep 0.1; done

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Cold start: from launching the process to the first frame of the create-room screen
# on screen (the app logs that frame, with the time since its engine was created).
launch_to_frame='
    log=$(mktemp)
    start=$(date +%s%N)
    CORVANE_SIGNAL_ORIGIN=$1 QT_LOGGING_RULES="corvane.startup=true" "$0" >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 2000); do
        grep -q "first frame after" "$log" && break
        sleep 0.005
    done
    echo $((($(date +%s%N) - start) / 1000000))
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    rm -f "$log"'
startup=()
for _ in $(seq "$runs"); do
    startup+=("$(xvfb-run -a -s "-screen 0 1280x900x24" bash -c "$launch_to_frame" "$build/corvane_app" "$origin")")
done
echo "cold start, launch to first frame (ms), median of $runs: $(printf '%s\n' "${startup[@]}" | median)"

# Room create round trip, whole process each time.
time_ms() { local start end; start=$(date +%s%N); "$@" >/dev/null; end=$(date +%s%N); echo $(((end - start) / 1000000)); }
ours=(); peer=()
for _ in $(seq "$runs"); do
    ours+=("$(CORVANE_SIGNAL_ORIGIN=$origin time_ms "$build/corvane-cli" create-room)")
    peer+=("$(time_ms curl -fsS -X POST "$origin/rooms")")
done
ours_median=$(printf '%s\n' "${ours[@]}" | median)
peer_median=$(printf '%s\n' "${peer[@]}" | median)
echo "room create round trip (ms), median of $runs: corvane-cli $ours_median, curl $peer_median," \
    "ratio $(awk -v a="$ours_median" -v b="$peer_median" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
