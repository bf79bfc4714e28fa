#!/usr/bin/env bash
# Meeting benchmark: the meeting screen in the real window with remote peers (nine
# unless told) sending 720p30 video and sound (corvane-cli join --send-only with
# CORVANE_FAKE_MEDIA=replay: the test camera encoded once and replayed), in a room of
# the bundled signal server started here on its own port.
# Prints the app's CPU (percent of one core) and memory, the window's frames and the
# tiles' pictures and those of its own camera sent per second, whether the once-a-second rebuild keeps every renderer,
# and what one rebuild's property evaluation costs (bench/meeting_bench.cpp).
# The peers stand in for other people's machines: they only send, replay instead of
# encoding, and once joined run at the lowest priority, so that the machine's cores
# go to the app being measured ("remote video decoded" says what arrived).
# Then the anchor in the same run: Chromium showing the same kind of meeting as a grid of
# video elements in a window of the app's size, under a virtual display of the same
# size (bench/meeting_chromium.mjs), and our figures' ratios to its.
# With --live-peers the peers instead encode the test camera live and decode everyone,
# at normal priority, as other people's machines do: the benchmark then also says how
# many pictures of our camera they decode against one another's (and runs no Chromium).
# Needs a configured build tree (scripts/setup.sh), Xvfb and the server's npm packages.
# Usage: bench/meeting.sh [seconds [peers [--live-peers]]]   (default 20 s, 9 peers;
# CORVANE_BENCH_SIGNAL_PORT, default 3927)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
peers=${2:-9}
live=${3:-}
port=${CORVANE_BENCH_SIGNAL_PORT:-3927}
if ! [[ $seconds =~ ^[1-9][0-9]*$ && $peers =~ ^[1-9][0-9]*$ && ( -z $live || $live == --live-peers ) ]]; then
    echo "usage: bench/meeting.sh [seconds [peers [--live-peers]]]" >&2
    exit 2
fi

build=${CORVANE_BUILD_DIR:-$root/build}
screen=1280x900
ours=$(mktemp)
trap 'rm -f "$ours"' EXIT

"$root/bench/with_signal_server.sh" corvane-meeting-bench "$screen" "$port" --seconds "$seconds" --peers "$peers" $live | tee "$ours"
[[ -z $live ]] || exit 0
echo
cmake --build "$build" --target corvane-cli >/dev/null
CORVANE_CLI="$build/corvane-cli" xvfb-run -a -s "-screen 0 ${screen}x24" \
    node "$root/bench/meeting_chromium.mjs" --seconds "$seconds" --peers "$peers" --window 1280x820 --ours "$ours" \
    2>"$build/meeting_chromium.log"
