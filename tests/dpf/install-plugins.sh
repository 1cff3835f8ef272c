#!/usr/bin/env bash
# cmake --install --component plugins puts the bundles where hosts look: the
# VST3 bundle in its standard layout under lib/vst3, the CLAP file under
# lib/clap (never the multiarch libdir), the JACK application under bin.
# usage: install-plugins.sh CMAKE BUILD_DIR PREFIX
set -euo pipefail
cmake=$1 build=$2 prefix=$3
rm -rf "$prefix"
"$cmake" --install "$build" --component plugins --prefix "$prefix" >/dev/null
for file in lib/vst3/Sondrell.vst3/Contents/x86_64-linux/Sondrell.so lib/clap/Sondrell.clap bin/sondrell-voice; do
    [ -f "$prefix/$file" ] || { echo "missing: $file" >&2; find "$prefix" >&2; exit 1; }
done
count=$(find "$prefix" -type f | wc -l)
[ "$count" = 3 ] || { echo "expected 3 files, installed $count:" >&2; find "$prefix" -type f >&2; exit 1; }
echo "installed the VST3 bundle, the CLAP plug-in and the application under $prefix"
