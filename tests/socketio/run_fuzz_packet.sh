#!/bin/sh
# Builds the packet parser fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) apart
# from the g++ build, then runs it for a fixed time from the seed corpus. Any crash,
# leak, sanitizer report or round-trip mismatch makes it exit non-zero.
#   run_fuzz_packet.sh <source dir> <work dir>
set -eu
source_dir=$1
work_dir=$2
here="$source_dir/tests/socketio"

mkdir -p "$work_dir/corpus"
# Seeds join what earlier runs found, which libFuzzer keeps in the same directory.
cp "$here"/fuzz_corpus/* "$work_dir/corpus/"

binary="$work_dir/fuzz_packet"
sources="$here/fuzz_packet.cpp $source_dir/platform/socketio/packet.cpp"
headers="$source_dir/platform/socketio/packet.h $source_dir/platform/async/errors.h $0"
stale=no
[ -x "$binary" ] || stale=yes
for file in $sources $headers; do
    [ "$file" -nt "$binary" ] && stale=yes
done
if [ "$stale" = yes ]; then
    # -fPIC: Qt is built with reduced relocations and refuses position-dependent code.
    clang++ -std=c++20 -fPIC -g -O1 \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$source_dir" $(pkg-config --cflags Qt6Core) \
        $sources $(pkg-config --libs Qt6Core) -o "$binary"
fi

exec "$binary" -max_total_time=20 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work_dir/" "$work_dir/corpus"
