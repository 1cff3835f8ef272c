#!/usr/bin/env bash
# The Windows CLAP plug-in's window drawn under 64-bit Wine on a virtual X
# display: the tests' own CLAP host (clap_plugin_tests.exe,
# ClapWindowWin32.DrawsInAHostWindow) opens it in a host window and holds it
# open while its picture is taken; the picture is checked by size and a few
# pixel probes, as the Linux window's test checks its own. Wine draws an
# OpenGL child window into an X window of its own, off the screen, and under
# Xvfb does not copy it into the host's window, so the picture is taken of
# that X window (the one 640 x 360 window whose parent is off the screen).
# The test itself checks the sizes Windows reports.
# A Wine prefix of its own, kept in WORKDIR between runs: the other tests'
# prefix has the null display driver, which draws nothing.
# usage: window-under-wine.sh XVFB WINE_RUN TESTS_EXE WORKDIR
set -euo pipefail
xvfb=$1 wine_run=$2 tests=$3 work=$4
. "$(dirname "$0")/../support/window-session.sh"
window_session "" "$xvfb" "$work" sondrell-clap-wine 640x360x24

export DISPLAY=$display
export WINEPREFIX=$work/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
end_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    end_window_session
}
trap end_wine EXIT
mkdir -p "$WINEPREFIX"
wine wineboot.exe >"$work/wineboot.log" 2>&1 || true
[ -d "$WINEPREFIX/drive_c" ] || { echo "the Wine prefix $WINEPREFIX was not created" >&2; cat "$work/wineboot.log" >&2; exit 1; }

handshake=$work/handshake
rm -rf "$handshake" "$work/window.png"
mkdir -p "$handshake"
(cd "$work" && SONDRELL_WINDOW_HANDSHAKE=handshake "$wine_run" "$tests" \
    --gtest_filter=ClapWindowWin32.DrawsInAHostWindow >"$work/tests.log" 2>&1) &
tests_pid=$!
for _ in $(seq 1200); do [ -e "$handshake/ready" ] || ! kill -0 "$tests_pid" 2>/dev/null && break; sleep 0.05; done
if [ -e "$handshake/ready" ]; then
    view=$(xwininfo -root -tree | awk '/ 640x360\+0\+0 +\+-1\+-1/ { print $1; exit }')
    if [ -n "$view" ]; then import -window "$view" "$work/window.png"; fi
fi
touch "$handshake/taken"
wait "$tests_pid" || { cat "$work/tests.log" >&2; exit 1; }
grep -q '\[  PASSED  \] 1 test' "$work/tests.log" || { cat "$work/tests.log" >&2; exit 1; }
[ -s "$work/window.png" ] || { echo "no X window of the plug-in's window was found" >&2; xwininfo -root -tree >&2; exit 1; }
# Wine's off-screen parent lies at -1,-1, so the X server gives the window
# less its top row and left column: a pixel x,y of the window is x-1,y-1
# of the picture.
size=$(identify -format '%wx%h' "$work/window.png")
[ "$size" = 639x359 ] || { echo "window screenshot is $size, not the 640 x 360 window less a row and a column" >&2; exit 1; }
awk '{ $1 -= 1; $2 -= 1; print }' <<'PROBES' | probe_pixels "$work/window.png"
5 5 28 30 36 background
75 250 90 170 250 the selected sound mode, Faithful
200 250 48 52 62 an unselected mode, Clean
168 120 90 170 250 the formant knob's arc, lit up to 0 semitones
48 120 90 170 250 the pitch knob's arc, lit up to 0 semitones
PROBES
echo "window 640x360 (picture $size), probes as expected"
