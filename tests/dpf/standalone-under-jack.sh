#!/usr/bin/env bash
# The JACK application under a private jackd (dummy backend) on a virtual X
# display: it connects itself to the capture and playback ports, the probe
# client feeds a tone and changes the program half-way (the tone comes back
# an octave down), and a screenshot of its window is compared with the
# reference by size and a few pixel probes.
# usage: standalone-under-jack.sh JACKD XVFB IMPORT APP PROBE WORKDIR
set -euo pipefail
jackd=$1 xvfb=$2 import=$3 app=$4 probe=$5 work=$6
. "$(dirname "$0")/../support/window-session.sh"
window_session "$jackd" "$xvfb" "$work" sondrell-dpf 640x360x24
"$probe" --wait || { cat "$work/jackd.log" >&2; exit 1; }
DISPLAY=$display "$app" >"$work/app.log" 2>&1 &
session_pids+=($!)
"$probe" 3 1.5 220 || { cat "$work/app.log" >&2; exit 1; }

# The window at its default size of 640 x 360, centred on a screen of that size.
DISPLAY=$display "$import" -window root -crop 640x360+0+0 +repage "$work/window.png"
size=$(identify -format '%wx%h' "$work/window.png")
[ "$size" = 640x360 ] || { echo "window screenshot is $size" >&2; exit 1; }
probe_pixels "$work/window.png" <<'PROBES'
5 5 28 30 36 background
75 250 90 170 250 the selected sound mode, Faithful
200 250 48 52 62 an unselected mode, Clean
168 120 90 170 250 the formant knob's arc, lit up to 0 semitones
48 120 60 64 74 the pitch knob's arc, dark at the program's -12 semitones
PROBES
echo "window $size, probes as expected"
