#!/usr/bin/env bash
# Runs the cross-built corvane_app.exe (with the small test engine as its app.dll) under
# Wine on a monitor at 150 %, and checks what the engine saw: the window created at the
# scaled place and size, hidden until the first frame and shown right after it, the
# command line handed over as UTF-8 arguments, the WebRTC plug-in registered, the
# engine released when the window closes, and exit code 0.
# Usage: tests/host/run_under_wine.sh BUILD_DIR (the output of host/windows/cross-build.sh)
set -euo pipefail
out=$(cd "${1:?usage: run_under_wine.sh BUILD_DIR}" && pwd)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { echo "run_under_wine: wine64 is missing (Debian package wine64)" >&2; exit 1; }

export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export CORVANE_TEST_ENGINE_REPORT="$out/engine-report.txt"
rm -f "$CORVANE_TEST_ENGINE_REPORT"

# A display of its own, large enough that Wine need not shrink a 1920 x 1080 window.
xvfb-run -a -s "-screen 0 2560x1600x24" bash -c '
    set -u
    wine=$1; shift
    "$wine" reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
    timeout 60 "$wine" "$@"
    echo $? >"$WINEPREFIX/exit-code"
    "${wine%/*}/wineserver" -w 2>/dev/null || wineserver -w
' run "$wine" "$out/corvane_app.exe" --verbose "zwei wörter" 2>/dev/null

report=$(cat "$CORVANE_TEST_ENGINE_REPORT")
echo "$report"
failed=0
expect() {
    if ! grep -qF -- "$1" <<<"$report"; then
        echo "run_under_wine: the engine did not report: $1" >&2
        failed=1
    fi
}
expect "monitor dpi 144"
expect "arguments [--verbose] [zwei wörter]"
expect "plug-in registered: CorvaneWebRtcPlugin"
expect "frame drawn: main window visible=0 at (15,15) size 1920x1080"
expect "after the next-frame callback: main window visible=1 at (15,15) size 1920x1080"
expect "view controller destroyed"
code=$(cat "$WINEPREFIX/exit-code")
if [ "$code" != 0 ]; then
    echo "run_under_wine: corvane_app.exe ended with exit code $code" >&2
    failed=1
fi
exit $failed
