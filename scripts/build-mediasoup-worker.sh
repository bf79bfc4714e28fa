#!/usr/bin/env bash
# Builds the mediasoup worker (the SFU's C++ media process) once and keeps it in a
# cache outside the clone, keyed by mediasoup's version:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/corvane/mediasoup-worker-<version>/mediasoup-worker
# The signal server finds it there (or wherever MEDIASOUP_WORKER_BIN points).
#
# mediasoup is installed with `npm ci --ignore-scripts`: its own install step would
# download a prebuilt worker or fetch build tools, and neither is reachable here.
# mediasoup 3.8.4 bundles all worker sources (gyp build), so this script builds them
# in a temporary copy after two small fixes for today's toolchain:
#   - gyp: collections.MutableSet / collections.Iterable -> collections.abc.* (Python 3.10+);
#   - abseil: std::max(SIGSTKSZ, 65536) -> std::max<size_t>(...) (glibc 2.34+).
# About 10 minutes on 2 idle cores the first time; a later run with the cache in place
# does nothing slow. Needs build-essential, python3 and make (scripts/debian-packages.txt).
#
# Settings: MEDIASOUP_BUILD_JOBS (parallel compile jobs, default 2).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
package="$root/server/node_modules/mediasoup"

if [ ! -f "$package/package.json" ]; then
    echo "build-mediasoup-worker: $package is missing; install the server's npm packages first (scripts/setup.sh does)." >&2
    exit 1
fi
version=$(node -p 'require(process.argv[1]).version' "$package/package.json")
cache_dir="${XDG_CACHE_HOME:-$HOME/.cache}/corvane/mediasoup-worker-$version"
binary="$cache_dir/mediasoup-worker"

if [ -x "$binary" ]; then
    exit 0
fi

for tool in make python3 c++ cc; do
    if ! command -v "$tool" >/dev/null; then
        echo "build-mediasoup-worker: '$tool' is missing (Debian packages build-essential, python3, make)." >&2
        exit 1
    fi
done

mkdir -p "$cache_dir"
# One build at a time per cache entry: a second caller waits and then finds the binary.
exec 9>"$cache_dir/.lock"
if command -v flock >/dev/null; then
    flock 9
    if [ -x "$binary" ]; then
        exit 0
    fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-mediasoup-worker.XXXXXX")
trap 'rm -rf "$work"' EXIT
log="$cache_dir/build.log"
jobs="${MEDIASOUP_BUILD_JOBS:-2}"
started=$(date +%s)
echo "build-mediasoup-worker: building mediasoup-worker $version (about 10 minutes on 2 idle cores, longer on a busy machine; log: $log)"

cp -a "$package/worker" "$work/worker"
worker="$work/worker"

# Source fixes (idempotent: the patterns no longer match once applied).
sed -i -e 's/collections\.MutableSet/collections.abc.MutableSet/g' \
    "$worker/deps/gyp/pylib/gyp/common.py"
sed -i -e 's/collections\.Iterable/collections.abc.Iterable/g' \
    "$worker/deps/gyp/pylib/gyp/msvs_emulation.py"
sed -i -e 's/std::max(SIGSTKSZ, 65536)/std::max<size_t>(SIGSTKSZ, 65536)/' \
    "$worker/deps/libwebrtc/deps/abseil-cpp/abseil-cpp/absl/debugging/failure_signal_handler.cc"
if grep -q 'collections\.\(MutableSet\|Iterable\)' "$worker/deps/gyp/pylib/gyp/common.py" "$worker/deps/gyp/pylib/gyp/msvs_emulation.py" \
    || grep -q 'std::max(SIGSTKSZ' "$worker/deps/libwebrtc/deps/abseil-cpp/abseil-cpp/absl/debugging/failure_signal_handler.cc"; then
    echo "build-mediasoup-worker: a source fix did not apply" >&2
    exit 1
fi

# The worker's Makefile skips the build when MEDIASOUP_WORKER_BIN is set.
if ! env -u MEDIASOUP_WORKER_BIN make -C "$worker" PYTHON=python3 CORES="$jobs" MEDIASOUP_BUILDTYPE=Release >"$log" 2>&1; then
    echo "build-mediasoup-worker: the build failed; last lines of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
fi

built="$worker/out/Release/mediasoup-worker"
if [ ! -x "$built" ]; then
    echo "build-mediasoup-worker: the build finished without $built" >&2
    exit 1
fi
# Copy then rename, so a reader never sees a half-written binary.
cp "$built" "$binary.partial.$$"
mv -f "$binary.partial.$$" "$binary"
echo "build-mediasoup-worker: built $binary in $(( $(date +%s) - started )) s"
