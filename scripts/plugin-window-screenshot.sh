#!/bin/sh
# The picture of the plug-ins' window in the README (docs/plugin-window.png):
# the screenshot the JACK application's test takes of the real window (on a
# virtual X display, after the program "Octave down" and with a tone playing).
# Usage: scripts/plugin-window-screenshot.sh [BUILD_DIR]
set -eu
build=${1:-build/native}
ctest --test-dir "$build" -R '^dpf_standalone_under_jack_shifts_and_draws$' --output-on-failure >/dev/null
cp "$build/tests/dpf/standalone/window.png" docs/plugin-window.png
echo "wrote docs/plugin-window.png"
