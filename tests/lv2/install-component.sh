#!/usr/bin/env bash
# `cmake --install BUILD --component lv2 --prefix P` puts a bundle that lv2ls
# lists (all four plug-ins, the window when built) in P/lib/lv2 and the
# preset tool under P, and nothing of the module.
# usage: install-component.sh CMAKE BUILD_DIR LV2LS PREFIX
set -euo pipefail
cmake=$1 build=$2 lv2ls=$3 prefix=$4
rm -rf "$prefix"
"$cmake" --install "$build" --component lv2 --prefix "$prefix" >/dev/null
# lib/lv2, where hosts look, whatever the configured libdir.
bundle=$prefix/lib/lv2/sondrell.lv2
[ -f "$bundle/manifest.ttl" ] || { echo "no $bundle: $(find "$prefix" -type d -name sondrell.lv2)" >&2; exit 1; }
[ -x "$prefix/bin/sondrell-lv2-preset" ] || { echo "no sondrell-lv2-preset" >&2; exit 1; }
! find "$prefix" -name Sondrell.so | grep -q . || { echo "the lv2 component installed the module" >&2; exit 1; }
listed=$(LV2_PATH=$(dirname "$bundle") "$lv2ls")
for plugin in mono stereo live-mono live-stereo; do
    grep -qx "https://sondrell.example/lv2/voice-vantrel/$plugin" <<<"$listed" || { echo "lv2ls lacks $plugin" >&2; exit 1; }
done
if [ -f "$build/lv2/sondrell.lv2/sondrell_ui.so" ]; then
    [ -f "$bundle/sondrell_ui.so" ] || { echo "the window's sondrell_ui.so is not installed" >&2; exit 1; }
fi
# The PipeWire configuration comes along, naming the live plug-in.
grep -q 'voice-vantrel/live-mono' "$prefix/share/sondrell/pipewire/sondrell-voice.conf"
echo "installed $bundle"
