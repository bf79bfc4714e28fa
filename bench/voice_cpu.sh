#!/usr/bin/env bash
# Microphone chain benchmark: CPU of the test microphone captured as a call sends it,
# without and with voice processing (echo cancellation, noise suppression, gain
# control), while nothing plays and while a voice-like sound plays (the canceller's
# busy case). Percent of one core for the whole process over the measured window.
# Needs a configured build tree (scripts/setup.sh).
# Usage: bench/voice_cpu.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-10}
build=${CORVANE_BUILD_DIR:-$root/build}

cmake --build "$build" --target corvane-voice-bench >/dev/null
bench="$build/bench/corvane-voice-bench"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
run() { "$bench" --seconds "$seconds" "$@" 2>/dev/null | grep '^processing='; }

for playing in "" --playing; do
    without=$(run $playing)
    with=$(run --processing $playing)
    echo "microphone chain ${playing:+while a voice plays }(${seconds} s): without processing" \
        "$(field cpu <<<"$without") % CPU, with $(field cpu <<<"$with") % CPU" \
        "(load $(field load <<<"$with"))"
done
