#!/usr/bin/env bash
# Sets everything up (warnings as errors) and runs every test: the signal server's
# own tests, then the client's unit, integration and UI tests under a virtual display.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

CORVANE_WERROR=ON "$root/scripts/setup.sh"

npm --prefix "$root/server" test
cd "$root/build"
xvfb-run -a -s "-screen 0 1280x900x24" ctest --output-on-failure --parallel 2 "$@"
