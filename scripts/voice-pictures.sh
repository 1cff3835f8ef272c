#!/usr/bin/env bash
# Draws docs/voice-before-after.png: spectrograms of examples/voice.wav and of
# what the sondrell command makes of it (an octave down; four semitones down
# with the formants kept), one above the other, from the real output.
#   scripts/voice-pictures.sh [SONDRELL]   (default: build/run/host/sondrell, built by ./run)
# Needs sox and ImageMagick (scripts/setup.sh installs both).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
sondrell=${1:-$repo/build/run/host/sondrell}
[ -x "$sondrell" ] || { echo "$0: no sondrell at $sondrell (run ./run first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

voice=$repo/examples/voice.wav
"$sondrell" process "$voice" "$work/down.wav" -q -p -12
"$sondrell" process "$voice" "$work/kept.wav" -q -p -4 --timbre-semitones 4

# 0 to 5.5 kHz, where a voice's harmonics and formants lie.
panel() {
    sox "$1" -n rate 11025 spectrogram -x 900 -y 200 -z 90 -t "$2" -o "$3"
}
panel "$voice" "examples/voice.wav (as recorded)" "$work/1.png"
panel "$work/down.wav" "sondrell process voice.wav out.wav -p -12   (an octave down)" "$work/2.png"
panel "$work/kept.wav" "-p -4 --timbre-semitones 4   (deeper, formants kept)" "$work/3.png"
convert "$work/1.png" "$work/2.png" "$work/3.png" -append "$repo/docs/voice-before-after.png"
echo "Wrote docs/voice-before-after.png"
