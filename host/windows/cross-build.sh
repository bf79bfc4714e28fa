#!/usr/bin/env bash
# Builds corvane_app.exe with its icon, version information and manifest using Debian's
# mingw-w64, warnings as errors, against the engine interface in app/corvane_engine.h.
# Debian has no Qt for Windows, so the engine the program links with (app.dll, linked
# at load time like the real one) is built from the source given; the tests give a
# small Win32 engine. Usage: host/windows/cross-build.sh OUTPUT_DIR ENGINE_SOURCE
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${1:?usage: cross-build.sh OUTPUT_DIR ENGINE_SOURCE}
engine=${2:?usage: cross-build.sh OUTPUT_DIR ENGINE_SOURCE}
mkdir -p "$out"

cxx=x86_64-w64-mingw32-g++
windres=x86_64-w64-mingw32-windres
for tool in "$cxx" "$windres"; do
    command -v "$tool" >/dev/null || { echo "cross-build: $tool is missing (Debian package mingw-w64)" >&2; exit 1; }
done

flags=(-std=c++20 -O1 -Wall -Wextra -Wnon-virtual-dtor -Werror
       -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00
       -I"$root")
# Everything of the C and C++ runtimes linked in: the program needs no mingw DLLs.
static=(-static -static-libgcc -static-libstdc++)

# The version resource reads the product version from VERSION, as the CMake build does:
# "1.0.37+37" gives the fixed version 1,0,37,37.
version=$(head -n 1 "$root/VERSION")
if [[ ! $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)(\+([0-9]+))?$ ]]; then
    echo "cross-build: VERSION holds '$version', not MAJOR.MINOR.PATCH[+BUILD]" >&2
    exit 1
fi
numbers="${BASH_REMATCH[1]},${BASH_REMATCH[2]},${BASH_REMATCH[3]},${BASH_REMATCH[5]:-0}"
sed -e "s/@CORVANE_PRODUCT_VERSION@/$version/" -e "s/@CORVANE_VERSION_NUMBERS@/$numbers/" \
    "$root/host/windows/resources/corvane_version.h.in" >"$out/corvane_version.h"

# The compilers run side by side; the first failure fails the build.
jobs=()
"$cxx" "${flags[@]}" -DCORVANE_ENGINE_IMPLEMENTATION -shared "$engine" -o "$out/app.dll" \
    -Wl,--out-implib,"$out/libapp.dll.a" "${static[@]}" -lshcore &
jobs+=($!)
"$windres" -I"$out" -I"$root/host/windows/resources" -O coff \
    "$root/host/windows/resources/corvane_app.rc" -o "$out/corvane_app_resources.o" &
jobs+=($!)
objects=()
for source in main host_start engine_project engine_window win32_window win32_api; do
    "$cxx" "${flags[@]}" -municode -c "$root/host/windows/$source.cpp" -o "$out/$source.o" &
    jobs+=($!)
    objects+=("$out/$source.o")
done
for job in "${jobs[@]}"; do
    wait "$job"
done

"$cxx" -municode -mwindows "${objects[@]}" "$out/corvane_app_resources.o" "$out/libapp.dll.a" \
    -o "$out/corvane_app.exe" "${static[@]}" -ldwmapi -lole32 -lshell32
echo "cross-build: $out/corvane_app.exe ($version) and its engine $out/app.dll"
