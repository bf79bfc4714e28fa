#!/usr/bin/env bash
# Whiteboard latency benchmark: Ada and Bea, each the application in a process of its
# own with its window, side by side under Xvfb, in one room of the bundled signal server
# started here on its own port; Ada draws strokes as a hand does (a point every 8 ms for
# about a second, then the pen up) and Bea receives them (bench/whiteboard_latency.cpp).
# Prints, for the points and for the finished strokes, how long they take to reach Bea's
# board and her screen (median, p90, p99, max), what each window and UI thread managed
# meanwhile, and the load average around the run. Both participants' diagnostics go to
# corvane-whiteboard-latency-bench.log in the build tree, each line marked with whose.
# The windows pick their Qt Quick backend as the application does (under Xvfb, with
# only llvmpipe, the software adaptation); QT_QUICK_BACKEND in the environment chooses
# one (opengl, software) to compare them.
# Needs a configured build tree (scripts/setup.sh), Xvfb and the server's npm packages.
# Usage: bench/whiteboard_latency.sh [seconds] [--cameras-off]   (default 15 s;
# CORVANE_BENCH_SIGNAL_PORT, default 3937)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-15}
port=${CORVANE_BENCH_SIGNAL_PORT:-3937}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bench/whiteboard_latency.sh [seconds] [--cameras-off]" >&2
    exit 2
fi
shift || true

exec "$root/bench/with_signal_server.sh" corvane-whiteboard-latency-bench 2560x900 "$port" --seconds "$seconds" "$@"
