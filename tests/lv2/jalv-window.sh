#!/usr/bin/env bash
# The bundle's window (ui:X11UI, the DPF plug-ins' window) in jalv.gtk3 under
# a private jackd (dummy backend) on a virtual X display, the controls set on
# jalv's command line: a screenshot of the window is compared by size and a
# few pixel probes that show each port reached its place in the window (the
# sound mode Clean, the bypass on from lv2:enabled off, the pitch at -12
# semitones, the formant at the timbre amount 30 shown as its +4.5
# semitones, the gain at -6 dB). Then the way back: the probe client feeds a tone and records
# it, and half-way a click on the window's bypass button (xdotool) switches
# the effect on: the tone comes back unchanged, then an octave down.
# usage: jalv-window.sh JACKD XVFB JALV_GTK3 IMPORT XWININFO XDOTOOL PROBE WORKDIR
set -euo pipefail
jackd=$1 xvfb=$2 jalv=$3 import=$4 xwininfo=$5 xdotool=$6 probe=$7 work=$8
host_env=()
if [ -n "${SONDRELL_LV2_HOST_PRELOAD:-}" ]; then
    host_env=(env LD_PRELOAD="$SONDRELL_LV2_HOST_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0")
fi
. "$(dirname "$0")/../support/window-session.sh"
window_session "$jackd" "$xvfb" "$work" sondrell-ui 1024x768x24
export DISPLAY=$display
"$probe" --wait || { cat "$work/jackd.log" >&2; exit 1; }
"${host_env[@]}" "$jalv" --jack-name sondrell-window -x -c quality=1 -c enabled=0 -c semitones=-12 -c timbre=30 -c gain=-6 \
    https://sondrell.example/lv2/voice-vantrel/mono >"$work/jalv.log" 2>&1 &
jalv_pid=$!
session_pids+=($jalv_pid)
# The window of the plug-in's UI inside jalv's: its size and place on screen
# ("... 640x360+0+0  +0+25": in its parent, then on screen).
where() { "$xwininfo" -root -tree 2>/dev/null | awk '/"Sondrell-Voice Vantrel"/ { print $(NF-1), $NF; exit }'; }
geometry=
for _ in $(seq 200); do
    geometry=$(where)
    [ -n "$geometry" ] && break
    kill -0 "$jalv_pid" 2>/dev/null || { echo "jalv ended" >&2; cat "$work/jalv.log" >&2; exit 1; }
    sleep 0.05
done
[ -n "$geometry" ] || { echo "no plug-in window" >&2; cat "$work/jalv.log" >&2; exit 1; }
# jalv takes the window into its own (it appears on its own first), sends
# the ports and the window draws them: on a loaded machine that can take a
# few seconds, so the size and the probes are tried again for up to 15 s.
probes() {
    probe_pixels "$1" <<'PROBES'
5 5 28 30 36 background
150 250 90 170 250 the selected sound mode, Clean
30 250 48 52 62 an unselected mode, Faithful
540 250 90 170 250 the bypass, on
48 120 60 64 74 the pitch knob's arc, dark at -12 semitones
216 92 90 170 250 the formant knob's arc, lit to +4.5 semitones
230 109 60 64 74 the formant knob's arc, dark above +4.5 semitones
560 88 90 170 250 the gain knob's arc, lit to -6 dB
581 95 60 64 74 the gain knob's arc, dark above -6 dB
PROBES
}
image=$work/window.png
shown=
for _ in $(seq 30); do
    sleep 0.5
    read -r size at <<<"$(where)"
    if [ "${size%%+*}" != 640x360 ]; then
        verdict="the window is ${size%%+*}, not 640x360"
        continue
    fi
    "$import" -window root "$work/screen.png"
    convert "$work/screen.png" -crop "640x360${at}" +repage "$image"
    if verdict=$( (probes "$image") 2>&1); then
        shown=1
        break
    fi
done
[ -n "$shown" ] || { echo "$verdict" >&2; cat "$work/jalv.log" >&2; exit 1; }
echo "window 640x360 at $at, probes as expected"

# The probe writes to the FIFO when it is half-way; the click follows.
rm -f "$work/commands"
mkfifo "$work/commands"
read -r x y <<<"$(tr '+' ' ' <<<"$at")"
{ read -r _ <"$work/commands" && "$xdotool" mousemove $((x + 575)) $((y + 247)) click 1; } &
session_pids+=($!)
"$probe" sondrell-window "$work/commands" 4 2 "click" 1.0 0.5 || { tail -5 "$work/jalv.log" >&2; exit 1; }
