#!/usr/bin/env bash
# The JACK application under a private jackd (dummy backend) on a virtual X
# display: it connects itself to the capture and playback ports, the probe
# client feeds a tone and changes the program half-way (the tone comes back
# an octave down), and a screenshot of its window is compared with the
# reference by size and a few pixel probes.
# usage: standalone-under-jack.sh JACKD XVFB IMPORT APP PROBE WORKDIR
set -euo pipefail
jackd=$1 xvfb=$2 import=$3 app=$4 probe=$5 work=$6
mkdir -p "$work"
export JACK_DEFAULT_SERVER=sondrell-dpf-$(cksum <<<"$work" | cut -d' ' -f1)
export JACK_NO_AUDIO_RESERVATION=1
exec 9>"$work/lock"
flock 9
jackd_pid= xvfb_pid= app_pid=
cleanup() {
    for pid in $app_pid $jackd_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number.
rm -f "$work/display"
"$xvfb" -displayfd 3 -screen 0 640x360x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
"$jackd" -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=:$(head -n 1 "$work/display")
"$probe" --wait || { cat "$work/jackd.log" >&2; exit 1; }
DISPLAY=$display "$app" >"$work/app.log" 2>&1 &
app_pid=$!
"$probe" 3 1.5 220 || { cat "$work/app.log" >&2; exit 1; }

# The window at its default size of 640 x 360, centred on a screen of that size.
DISPLAY=$display "$import" -window root -crop 640x360+0+0 +repage "$work/window.png"
size=$(identify -format '%wx%h' "$work/window.png")
[ "$size" = 640x360 ] || { echo "window screenshot is $size" >&2; exit 1; }
probe_pixel() {  # X Y R G B what
    local value
    value=$(convert "$work/window.png" -crop "1x1+$1+$2" +repage -format "%[fx:int(255*r+0.5)] %[fx:int(255*g+0.5)] %[fx:int(255*b+0.5)]" info:)
    read -r r g b <<<"$value"
    for pair in "$r $3" "$g $4" "$b $5"; do
        read -r got want <<<"$pair"
        if [ $((got > want ? got - want : want - got)) -gt 24 ]; then
            echo "pixel $1,$2 ($6) is $value, expected about $3 $4 $5" >&2
            exit 1
        fi
    done
}
probe_pixel 5 5 28 30 36 "background"
probe_pixel 75 250 90 170 250 "the selected sound mode, Faithful"
probe_pixel 200 250 48 52 62 "an unselected mode, Clean"
probe_pixel 168 120 90 170 250 "the formant knob's arc, lit up to 0 semitones"
probe_pixel 48 120 60 64 74 "the pitch knob's arc, dark at the program's -12 semitones"
echo "window $size, probes as expected"
