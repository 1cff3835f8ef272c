#!/usr/bin/env bash
# Draws the spectrograms of the README's sound section: the first four seconds
# of examples/voice.wav, its band cut at 5 kHz, raised by an octave (x2) in
# each sound mode, through the native module and the sondrell host, drawn by
# sox. With the band cut, what lies above 10 kHz in the output is the chain's
# own doing.
#
#   scripts/mode-pictures.sh [BUILD_DIR]   (default build/native, built)
#
# Writes docs/modes-x2-faithful.png and docs/modes-x2-clean.png.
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

# 6 dB down: raised, the voice peaks above full scale, and a 16-bit output
# would clip (a click in every band).
sox "$repo/examples/voice.wav" "$work/voice.wav" trim 0 4 sinc -5000 gain -6
"$host" process "$work/voice.wav" "$work/faithful.wav" --pitch 100 --quiet
"$host" process "$work/voice.wav" "$work/clean.wav" --pitch 100 --clean --quiet
for mode in faithful clean; do
    sox "$work/$mode.wav" -n spectrogram -x 900 -y 400 -z 110 \
        -t "examples/voice.wav below 5 kHz, pitch x2, $mode mode" -c "Sondrell" -o "$repo/docs/modes-x2-$mode.png"
done
echo "wrote docs/modes-x2-faithful.png and docs/modes-x2-clean.png"
