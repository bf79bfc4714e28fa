#!/usr/bin/env bash
# Whiteboard painting benchmark: a 1280x720 window under Xvfb filled by the whiteboard
# painter over 5,000 committed strokes while a local and a remote stroke grow by a point
# per frame (bench/whiteboard_paint.cpp). Prints the frame interval (median, p95), the
# painter's paint time, the frames per second reached and what one full redraw of the
# committed strokes costs.
# Needs a configured build tree (scripts/setup.sh) and Xvfb.
# Usage: bench/whiteboard.sh [seconds] [corvane-whiteboard-bench options]   (default 10 s;
# for example --render-target fbo, --strokes 20000)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-10}
build=${CORVANE_BUILD_DIR:-$root/build}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bench/whiteboard.sh [seconds] [options]" >&2
    exit 2
fi
shift || true

cmake --build "$build" --target corvane-whiteboard-bench >/dev/null

QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
    "$build/bench/corvane-whiteboard-bench" --seconds "$seconds" "$@"
