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

HOST=127.0.0.1 PORT=$port node "$root/server/src/main.js" >/dev/null &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -fsS "$origin/health" >/dev/null 2>&1 && break; sleep 0.1; done

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Cold start: the app logs the time from entering its entry to the first swapped frame.
startup=()
for _ in $(seq "$runs"); do
    line=$(CORVANE_SIGNAL_ORIGIN=$origin QT_LOGGING_RULES="corvane.startup=true" \
        xvfb-run -a -s "-screen 0 1280x900x24" timeout 20 bash -c \
        '"$0" 2>&1 & pid=$!; sleep 3; kill $pid' "$build/corvane_app" | grep -o 'first frame after [0-9]*' || true)
    startup+=("${line##* }")
done
echo "cold start to first frame (ms), median of $runs: $(printf '%s\n' "${startup[@]}" | median)"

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
