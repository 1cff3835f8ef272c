#!/bin/sh
# The picture of the plug-ins' window in the README (docs/plugin-window.png):
# the screenshot the JACK application's test takes of the real window (on a
# virtual X display, after the program "Octave down" and with a tone playing).
# With a win64 tree (WIN64_BUILD_DIR, default build/win64), also the Windows
# CLAP plug-in's window under Wine (docs/plugin-window-windows.png).
# Usage: scripts/plugin-window-screenshot.sh [BUILD_DIR]
set -eu
build=${1:-build/native}
ctest --test-dir "$build" -R '^dpf_standalone_under_jack_shifts_and_draws$' --output-on-failure >/dev/null
cp "$build/tests/dpf/standalone/window.png" docs/plugin-window.png
echo "wrote docs/plugin-window.png"
# The Windows CLAP plug-in's window, from the win64 tree when it is built.
win64=${WIN64_BUILD_DIR:-build/win64}
if [ -f "$win64/CTestTestfile.cmake" ]; then
    WINEPREFIX=$(cd "$win64" && pwd)/wineprefix WINEDEBUG=-all ctest --test-dir "$win64" -R '^ClapWindowWin32.DrawsInAHostWindow$' --output-on-failure >/dev/null
    cp "$win64/tests/clap/window-under-wine/window.png" docs/plugin-window-windows.png
    echo "wrote docs/plugin-window-windows.png"
fi
