#!/usr/bin/env bash
# Capture-to-screen latency of the 720p30 fake camera under Xvfb: from a picture
# leaving the capture pipeline to the window swap that shows it (see
# preview_latency.cpp), for our path (capture pipeline, renderer, Qt Quick) and for
# glimagesink drawing the same source elements, both in a 1280x720 window; ours also
# in a VideoOutput of the pre-join tile's size. The three runs alternate for a few
# rounds so that both sides see the same machine load; each line gives median and 95th
# percentile in ms, the summary the median of the rounds and the ratio ours/glimagesink.
# Needs a configured build tree (scripts/setup.sh), Xvfb and gstreamer1.0-gl.
# Usage: bench/preview_latency.sh [frames per run] [rounds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
frames=${1:-300}
rounds=${2:-3}
build=${CORVANE_BUILD_DIR:-$root/build}

cmake --build "$build" --target corvane-latency-bench >/dev/null
bench="$build/bench/corvane-latency-bench"

xvfb-run -a -s "-screen 0 1280x900x24" bash -s "$bench" "$frames" "$rounds" <<'RUN'
set -euo pipefail
bench=$1
frames=$2
rounds=$3
run() { "$bench" --frames "$frames" "$@" 2>/dev/null | grep 'median_ms='; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

declare -A medians p95s
for round in $(seq "$rounds"); do
    for kind in ours tile glimagesink; do
        case $kind in
            ours) line=$(run) ;;
            tile) line=$(run --tile 492x307) ;;
            glimagesink) line=$(run --peer) ;;
        esac
        echo "round $round: $line"
        medians[$kind]+="$(field median_ms <<<"$line") "
        p95s[$kind]+="$(field p95_ms <<<"$line") "
    done
done
summary() { printf '%s\n' ${medians[$1]} | median; }
tail95() { printf '%s\n' ${p95s[$1]} | median; }
echo "capture to screen, 720p30 fake camera, $frames pictures per run, median of $rounds runs:"
echo "  ours, 1280x720 window: median $(summary ours) ms, p95 $(tail95 ours) ms"
echo "  ours, pre-join tile size (492x307): median $(summary tile) ms, p95 $(tail95 tile) ms"
echo "  glimagesink, 1280x720 window: median $(summary glimagesink) ms, p95 $(tail95 glimagesink) ms"
echo "  ratio ours/glimagesink (1280x720): median" \
    "$(awk -v a="$(summary ours)" -v b="$(summary glimagesink)" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')," \
    "p95 $(awk -v a="$(tail95 ours)" -v b="$(tail95 glimagesink)" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
RUN
