#!/usr/bin/env bash
# Preview benchmark: CPU of a process rendering the 720p30 fake camera into QML
# VideoOutputs (our capture pipeline, our renderer, Qt Quick drawing), next to bare
# GStreamer drawing the same source elements with glimagesink in the same run; and
# whether nine renderers at once hold 30 fps. CPU is percent of one core over the
# measured window, read from /proc for the whole process in both cases.
# Needs a configured build tree (scripts/setup.sh), Xvfb and gstreamer1.0-gl.
# Usage: bench/preview_cpu.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-10}
build=${CORVANE_BUILD_DIR:-$root/build}

cmake --build "$build" --target corvane-preview-bench >/dev/null
bench="$build/bench/corvane-preview-bench"

xvfb-run -a -s "-screen 0 1280x900x24" bash -s "$bench" "$seconds" <<'RUN'
set -euo pipefail
bench=$1
seconds=$2
run() { "$bench" --seconds "$seconds" "$@" 2>/dev/null | grep '^sources='; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }

capture=$(run --renderers 0)
one=$(run --renderers 1)
glimagesink=$(field cpu <<<"$(run --peer)")
tile=$(run --renderers 1 --tile 492x307)
prejoin=$(run --renderers 1 --tile 492x307 --camview)
masked=$(run --renderers 1 --tile 492x307 --camview --masked)
headless_one=$(run --renderers 1 --headless)
headless_nine=$(run --sources 9 --renderers 9 --headless)
nine_shared=$(run --sources 1 --renderers 9)
nine_own=$(run --sources 9 --renderers 9)
nine_capture=$(run --sources 9 --renderers 0)

ours=$(field cpu <<<"$one")
echo "capture only, one fake camera 720p30: $(field cpu <<<"$capture") % CPU"
echo "one 720p30 preview in a window: $ours % CPU, $(field sink_fps_min <<<"$one") pictures/s," \
    "$(field window_fps <<<"$one") window frames/s; glimagesink $glimagesink % CPU," \
    "ratio $(awk -v a="$ours" -v b="$glimagesink" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "one 720p30 preview in a VideoOutput of the pre-join tile's size (492x307): $(field cpu <<<"$tile") % CPU," \
    "$(field sink_fps_min <<<"$tile") pictures/s, $(field window_fps <<<"$tile") window frames/s"
echo "one 720p30 preview in the pre-join tile as the screen draws it (CamView 492x307, corners painted over, mirrored):" \
    "$(field cpu <<<"$prejoin") % CPU, $(field sink_fps_min <<<"$prejoin") pictures/s," \
    "$(field window_fps <<<"$prejoin") window frames/s"
# Masking the corners takes an offscreen pass, and a second window frame for every
# picture (Qt redraws once more after the layer's content changed).
echo "the same tile with its corners masked out (over a backdrop of no one colour):" \
    "$(field cpu <<<"$masked") % CPU, $(field sink_fps_min <<<"$masked") pictures/s," \
    "$(field window_fps <<<"$masked") window frames/s"
echo "renderer cost without drawing (bare sinks): 1 stream $(field cpu <<<"$headless_one") % CPU," \
    "9 streams $(field cpu <<<"$headless_nine") % CPU (9 cameras alone $(field cpu <<<"$nine_capture") %)," \
    "slowest sink $(field sink_fps_min <<<"$headless_nine") pictures/s"
echo "nine renderers in one window, one camera: $(field cpu <<<"$nine_shared") % CPU," \
    "slowest $(field sink_fps_min <<<"$nine_shared") pictures/s, window $(field window_fps <<<"$nine_shared") frames/s"
echo "nine renderers in one window, nine cameras: $(field cpu <<<"$nine_own") % CPU," \
    "slowest $(field sink_fps_min <<<"$nine_own") pictures/s, window $(field window_fps <<<"$nine_own") frames/s"
RUN
