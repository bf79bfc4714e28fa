#!/usr/bin/env bash
# Meeting benchmark: the meeting screen in the real window with remote peers (nine
# unless told) sending 720p30 video and sound (corvane-cli join --send-only with
# CORVANE_FAKE_MEDIA=replay: the test camera encoded once and replayed), in a room of
# the bundled signal server started here on its own port.
# Prints the app's CPU (percent of one core) and memory, the window's frames and the
# tiles' pictures per second, whether the once-a-second rebuild keeps every renderer,
# and what one rebuild's property evaluation costs (bench/meeting_bench.cpp).
# The peers stand in for other people's machines: they only send, replay instead of
# encoding, and once joined run at the lowest priority, so that the machine's cores
# go to the app being measured ("remote video decoded" says what arrived).
# Needs a configured build tree (scripts/setup.sh), Xvfb and the server's npm packages.
# Usage: bench/meeting.sh [seconds [peers]]   (default 20 s, 9 peers; CORVANE_BENCH_SIGNAL_PORT,
# default 3927)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
peers=${2:-9}
port=${CORVANE_BENCH_SIGNAL_PORT:-3927}
if ! [[ $seconds =~ ^[1-9][0-9]*$ && $peers =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bench/meeting.sh [seconds [peers]]" >&2
    exit 2
fi

exec "$root/bench/with_signal_server.sh" corvane-meeting-bench 1280x900 "$port" --seconds "$seconds" --peers "$peers"
