#!/usr/bin/env bash
# Runs one of the app's benchmark executables the way bench/meeting.sh and
# bench/whiteboard_latency.sh need it: built first, with the bundled signal server of
# this checkout on PORT, the test devices, and a virtual display of SCREEN (WxH).
# Figures go to standard output, diagnostics to <build>/<target>.log.
# Usage: bench/with_signal_server.sh TARGET SCREEN PORT [benchmark arguments...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CORVANE_BUILD_DIR:-$root/build}
target=$1 screen=$2 port=$3
shift 3

cmake --build "$build" --target "$target" >/dev/null

state=$(mktemp -d)
log="$build/$target.log"
server() { sh "$root/tests/support/signal_server.sh" "$1" "$state" "$port"; }
finish() {
    server stop
    rm -rf "$state"
}
trap finish EXIT
server start >/dev/null

status=0
CORVANE_FAKE_MEDIA=1 CORVANE_SIGNAL_ORIGIN="http://127.0.0.1:$port" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 ${screen}x24" "$build/bench/$target" "$@" 2>"$log" || status=$?
if [ "$status" -ne 0 ]; then
    echo "The benchmark did not complete (exit $status); its diagnostics: $log" >&2
fi
exit "$status"
