#!/bin/sh
# Screenshot of the settings window under Wine on a virtual X display.
# Usage: settings-window-screenshot.sh ShowSettingsWindow.exe out.png [wine]
# Uses its own Wine prefix beside the folder of out.png (the X11 driver, not
# the null one). Fails when the window cannot be created.
set -eu
program=$1
output=$2
wine=${3:-wine}
work=$(dirname "$output")/../screenshot-wineprefix
mkdir -p "$work"
display=:$((90 + $$ % 100))
Xvfb "$display" -screen 0 640x240x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY="$display" WINEPREFIX="$(cd "$work" && pwd)" WINEDEBUG=-all
"$wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 || true
"$wine" "$program" 12000 &
shown=$!
sleep 8
import -display "$display" -window root -crop 490x150+0+0 +repage "$output"
wait $shown
