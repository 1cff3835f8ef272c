#!/usr/bin/env bash
# Draws the spectrograms of the README's sound section from the native
# module's real output through the sondrell host, drawn by sox:
# - docs/modes-x2-faithful.png and docs/modes-x2-clean.png: the first four
#   seconds of examples/voice.wav, its band cut at 5 kHz, raised by an octave
#   (x2) in each sound mode. With the band cut, what lies above 10 kHz in the
#   output is the chain's own doing.
# - docs/lowered-x05-faithful-clean.png: the same four seconds lowered by an
#   octave (x0.5), the faithful mode above the clean one. Lowered by 0.5 the
#   voice ends at half its own band (about 5.5 kHz here): above it the
#   faithful chain's linear interpolation images the voice up (16.5 to 22 kHz)
#   and its frame seams show as vertical lines; in the clean mode nothing is
#   there.
#
#   scripts/mode-pictures.sh [BUILD_DIR]   (default build/native, built)
#
# Needs sox and ImageMagick (scripts/setup.sh installs both).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/native}
host=$build/host/sondrell
if [ ! -x "$host" ]; then
    echo "error: $host is missing; build the tree first (cmake --preset native && cmake --build build/native)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Both modes of one input and pitch amount, a spectrogram of each:
# spectrograms INPUT PITCH HEIGHT TITLE OUT_PREFIX
spectrograms() {
    local input=$1 pitch=$2 height=$3 title=$4 prefix=$5
    "$host" process "$input" "$work/faithful.wav" --pitch "$pitch" --quiet
    "$host" process "$input" "$work/clean.wav" --pitch "$pitch" --clean --quiet
    for mode in faithful clean; do
        sox "$work/$mode.wav" -n spectrogram -x 900 -y "$height" -z 110 \
            -t "$title, $mode mode" -c "Sondrell" -o "$prefix$mode.png"
    done
}

# 6 dB down: raised, the voice peaks above full scale, and a 16-bit output
# would clip (a click in every band).
sox "$repo/examples/voice.wav" "$work/raised.wav" trim 0 4 sinc -5000 gain -6
spectrograms "$work/raised.wav" 100 400 "examples/voice.wav below 5 kHz, pitch x2" "$repo/docs/modes-x2-"
echo "wrote docs/modes-x2-faithful.png and docs/modes-x2-clean.png"

sox "$repo/examples/voice.wav" "$work/lowered.wav" trim 0 4
spectrograms "$work/lowered.wav" -100 300 "examples/voice.wav, pitch x0.5" "$work/lowered-"
convert "$work/lowered-faithful.png" "$work/lowered-clean.png" -append "$repo/docs/lowered-x05-faithful-clean.png"
echo "wrote docs/lowered-x05-faithful-clean.png"
