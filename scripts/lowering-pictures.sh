#!/usr/bin/env bash
# Draws docs/lowered-x05-faithful-clean.png: spectrograms of the first four
# seconds of examples/voice.wav lowered by an octave (x0.5), the faithful mode
# above the clean one, from the native module's real output through the
# sondrell host, drawn by sox. Lowered by 0.5 the voice ends at half its own
# band (about 5.5 kHz here): above it the faithful chain's linear
# interpolation images the voice up (16.5 to 22 kHz) and its frame seams show
# as vertical lines; in the clean mode nothing is there.
#
#   scripts/lowering-pictures.sh [BUILD_DIR]   (default build/native, built)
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

sox "$repo/examples/voice.wav" "$work/voice.wav" trim 0 4
"$host" process "$work/voice.wav" "$work/faithful.wav" --pitch -100 --quiet
"$host" process "$work/voice.wav" "$work/clean.wav" --pitch -100 --clean --quiet
for mode in faithful clean; do
    sox "$work/$mode.wav" -n spectrogram -x 900 -y 300 -z 110 \
        -t "examples/voice.wav, pitch x0.5, $mode mode" -c "Sondrell" -o "$work/$mode.png"
done
convert "$work/faithful.png" "$work/clean.png" -append "$repo/docs/lowered-x05-faithful-clean.png"
echo "wrote docs/lowered-x05-faithful-clean.png"
