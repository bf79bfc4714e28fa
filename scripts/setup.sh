#!/usr/bin/env bash
# Installs what Corvane needs on Debian bookworm (only what is missing), the signal
# server's npm packages and its mediasoup worker, and builds the client into build/.
# Safe to run again: it does nothing slow when everything is in place.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Debian packages
mapfile -t wanted < <(grep -v '^#' "$root/scripts/debian-packages.txt" | tr -s ' \t' '\n' | sed '/^$/d')
missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node.js 20 comes with the machine; the server does not run on older releases.
if ! command -v node >/dev/null || [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
    echo "setup: the signal server needs Node.js 20 or newer (found: $(node --version 2>/dev/null || echo none))." >&2
    exit 1
fi

# npm packages of the signal server, again only when the lock file changed
server="$root/server"
if [ ! -f "$server/node_modules/.package-lock.json" ] || [ "$server/package-lock.json" -nt "$server/node_modules/.package-lock.json" ]; then
    echo "setup: installing the signal server's npm packages"
    # --ignore-scripts: mediasoup's install step would download a worker or build tools;
    # the worker is built by our own script below instead.
    npm --prefix "$server" ci --ignore-scripts --no-audit --no-fund
fi
# Its SQLite driver (better-sqlite3) has a native part that the install above skipped
# and whose prebuilt download is unreachable: built from the package's own sources
# against this Node's headers, once after each install (about 2 minutes).
if [ ! -f "$server/node_modules/better-sqlite3/build/Release/better_sqlite3.node" ]; then
    echo "setup: building the signal server's SQLite driver"
    headers=()
    [ -f /usr/include/node/node.h ] && headers=(npm_config_nodedir=/usr)
    env "${headers[@]}" npm_config_build_from_source=true npm --prefix "$server" rebuild better-sqlite3 --no-audit --no-fund
fi

# The mediasoup worker (the SFU's media process), built once and cached outside the clone
"$root/scripts/build-mediasoup-worker.sh"

# The end-to-end tests' browser peer: its npm packages (when its lock file changed) and
# its page bundle. Chromium is Debian's; nothing downloads a browser.
peer="$root/tests/e2e/browser_peer"
if [ ! -f "$peer/node_modules/.package-lock.json" ] || [ "$peer/package-lock.json" -nt "$peer/node_modules/.package-lock.json" ]; then
    echo "setup: installing the browser peer's npm packages"
    # No install scripts are needed: esbuild's binary comes as a package of its own.
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm --prefix "$peer" ci --ignore-scripts --no-audit --no-fund
fi
node "$peer/build.mjs"

# The client. Warnings become errors only when asked (the test command asks); an
# existing build keeps its choice, so switching between run and test rebuilds nothing.
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -n "${CORVANE_WERROR:-}" ] && options+=(-DCORVANE_WERROR="$CORVANE_WERROR")
cmake -S "$root" -B "$root/build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$root/build"
