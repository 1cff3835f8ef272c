#!/usr/bin/env bash
# Builds the VST3 and CLAP plug-ins and the JACK application and installs them
# for the current user:
#   wrappers/dpf/install.sh [VST3_DIR [CLAP_DIR [BIN_DIR]]]
#       (defaults ~/.vst3, ~/.clap, ~/.local/bin)
# Packagers use: cmake --install build/native --component plugins --prefix /usr
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
vst3=${1:-$HOME/.vst3} clap=${2:-$HOME/.clap} bin=${3:-$HOME/.local/bin}
"$repo/scripts/setup.sh" --run
if [ ! -f /usr/share/dpf/distrho/src/DistrhoPluginCLAP.cpp ]; then
    echo "$0: DPF is missing: apt-get install dpf-source libgl-dev libx11-dev (or scripts/setup.sh)" >&2
    exit 1
fi
cmake -S "$repo" -B "$repo/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONDRELL_DPF=ON >/dev/null
cmake --build "$repo/build/native" -j 4 --target Sondrell-dpf-vst3 Sondrell-dpf-clap Sondrell-dpf-jack
mkdir -p "$vst3" "$clap" "$bin"
rm -rf "$vst3/Sondrell.vst3"
cp -R "$repo/build/native/plugins/Sondrell.vst3" "$vst3/"
cp "$repo/build/native/plugins/Sondrell.clap" "$clap/"
cp "$repo/build/native/plugins/sondrell-voice" "$bin/"
echo "Installed $vst3/Sondrell.vst3, $clap/Sondrell.clap and $bin/sondrell-voice"
