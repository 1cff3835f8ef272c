#!/usr/bin/env bash
# Builds the LV2 bundle and installs it for the current user:
#   wrappers/lv2/install.sh [DIR]     (DIR defaults to ~/.lv2)
# Packagers use: cmake --install build/native --component lv2 --prefix /usr
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
target=${1:-$HOME/.lv2}
"$repo/scripts/setup.sh" --run
cmake -S "$repo" -B "$repo/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$repo/build/native" -j 4 --target sondrell_lv2 sondrell-lv2-preset
mkdir -p "$target"
rm -rf "$target/sondrell.lv2"
cp -R "$repo/build/native/lv2/sondrell.lv2" "$target/"
echo "Installed $target/sondrell.lv2 (lv2ls should list https://sondrell.example/lv2/voice-vantrel/mono, /stereo, /live-mono and /live-stereo)"
