#!/usr/bin/env bash
# Sets everything up, starts the bundled signal server on loopback (unless one is
# already answering there) and opens Corvane against it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=127.0.0.1
port=${PORT:-3000}
origin="http://$host:$port"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<MSG
Corvane opens a window, but this session has no display (neither DISPLAY nor
WAYLAND_DISPLAY is set). Run it from a desktop session, or inside a virtual display:
    xvfb-run -a $0
MSG
    exit 1
fi

"$root/scripts/setup.sh"

server_pid=
if curl -fsS "$origin/health" >/dev/null 2>&1; then
    echo "run: using the signal server already running at $origin"
else
    HOST=$host PORT=$port node "$root/server/src/main.js" &
    server_pid=$!
    trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        curl -fsS "$origin/health" >/dev/null 2>&1 && break
        kill -0 "$server_pid" 2>/dev/null || { echo "run: the signal server did not start" >&2; exit 1; }
        sleep 0.2
    done
fi

# Without a camera the app would only report one missing; use the test devices
# instead, and say so, unless the caller chose for themselves.
if [ -z "${CORVANE_FAKE_MEDIA:-}" ] && ! ls /dev/video* >/dev/null 2>&1; then
    echo "run: this machine has no camera; using the test camera, microphone and screen (CORVANE_FAKE_MEDIA=1)"
    export CORVANE_FAKE_MEDIA=1
fi

CORVANE_SIGNAL_ORIGIN="$origin" "$root/build/corvane_app" "$@"
