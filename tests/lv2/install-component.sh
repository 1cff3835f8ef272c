#!/usr/bin/env bash
# `cmake --install BUILD --component lv2 --prefix P` puts a bundle that lv2ls
# lists (all four plug-ins) and the preset tool under P, and nothing of the module.
# usage: install-component.sh CMAKE BUILD_DIR LV2LS PREFIX
set -euo pipefail
cmake=$1 build=$2 lv2ls=$3 prefix=$4
rm -rf "$prefix"
"$cmake" --install "$build" --component lv2 --prefix "$prefix" >/dev/null
bundle=$(find "$prefix" -type d -name sondrell.lv2)
[ -n "$bundle" ] || { echo "no sondrell.lv2 under $prefix" >&2; exit 1; }
[ -x "$prefix/bin/sondrell-lv2-preset" ] || { echo "no sondrell-lv2-preset" >&2; exit 1; }
! find "$prefix" -name Sondrell.so | grep -q . || { echo "the lv2 component installed the module" >&2; exit 1; }
listed=$(LV2_PATH=$(dirname "$bundle") "$lv2ls")
for plugin in mono stereo live-mono live-stereo; do
    grep -qx "https://sondrell.example/lv2/voice-vantrel/$plugin" <<<"$listed" || { echo "lv2ls lacks $plugin" >&2; exit 1; }
done
# The PipeWire configuration comes along, naming the live plug-in.
grep -q 'voice-vantrel/live-mono' "$prefix/share/sondrell/pipewire/sondrell-voice.conf"
echo "installed $bundle"
