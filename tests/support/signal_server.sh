#!/bin/sh
# Starts or stops the bundled signal server for the tests that need a real one.
#   signal_server.sh start|stop STATE_DIR [PORT]
# STATE_DIR keeps the pid file and the server's log; PORT is 3917 unless given.
# The server keeps its rooms in a fresh temporary data folder, removed on stop, so that
# tests never touch the user's; SIGNAL_SERVER_DATA_DIR names a folder to use (and keep)
# instead, for a test that restarts the server and expects its rooms back.
set -eu

action=${1:?usage: signal_server.sh start|stop STATE_DIR [PORT]}
state_dir=${2:?usage: signal_server.sh start|stop STATE_DIR [PORT]}
root=$(cd "$(dirname "$0")/../.." && pwd)
host=127.0.0.1
port=${3:-3917}
pid_file="$state_dir/signal_server.pid"
log_file="$state_dir/signal_server.log"
# The temporary data folder of the running server, when this script made one.
data_dir_file="$state_dir/signal_server.data_dir"

healthy() {
    curl --silent --fail --max-time 1 "http://$host:$port/health" >/dev/null 2>&1
}

# Only a process this script started, and still that server: pids get reused.
our_server() {
    [ -f "$pid_file" ] || return 1
    pid=$(cat "$pid_file")
    [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "server/src/main.js"
}

stop() {
    if our_server; then
        kill -TERM "$pid" 2>/dev/null || true
        # The server allows itself 5 s to close; wait a little longer before insisting.
        tries=0
        while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 70 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pid_file"
    if [ -f "$data_dir_file" ]; then
        rm -rf "$(cat "$data_dir_file")"
        rm -f "$data_dir_file"
    fi
}

case "$action" in
start)
    mkdir -p "$state_dir"
    stop # a server left behind by an interrupted run
    if healthy; then
        echo "Something already answers on http://$host:$port; stop it first." >&2
        exit 1
    fi
    if [ -n "${SIGNAL_SERVER_DATA_DIR:-}" ]; then
        data_dir=$SIGNAL_SERVER_DATA_DIR
    else
        data_dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-signal-data.XXXXXX")
        echo "$data_dir" >"$data_dir_file"
    fi
    # Detached and with its own output file, so the test runner does not wait on it.
    HOST=$host PORT=$port DATA_DIR=$data_dir node "$root/server/src/main.js" </dev/null >"$log_file" 2>&1 &
    echo $! >"$pid_file"
    tries=0
    until healthy; do
        if ! kill -0 "$(cat "$pid_file")" 2>/dev/null || [ "$tries" -ge 100 ]; then
            echo "The signal server did not come up; its log:" >&2
            cat "$log_file" >&2
            stop
            exit 1
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "Signal server on http://$host:$port (pid $(cat "$pid_file"))"
    ;;
stop)
    stop
    ;;
*)
    echo "usage: signal_server.sh start|stop STATE_DIR [PORT]" >&2
    exit 2
    ;;
esac
