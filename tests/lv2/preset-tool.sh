#!/usr/bin/env bash
# sondrell-lv2-preset turns INI sections into a preset bundle that validates
# and that hosts list for all four plug-ins, with the section's values
# (clamped as the module clamps them, a Quality other than 1, 2 or 3 faithful); a missing
# section or file is an error that writes nothing.
# usage: preset-tool.sh TOOL SORD_VALIDATE LV2INFO WORKDIR
set -euo pipefail
tool=$1 validate=$2 lv2info=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
cat >"$work/mine.ini" <<'INI'
[My voice]
Pitch=-30
Timbre=500
Adv=10
PitchOn=1
Quality=2

[Other]
TimbreOn=0
Quality=7

[Clean only]
Quality=1

[Live only]
Quality=3

[Empty]
Unrelated=1
INI
"$tool" "$work/mine.ini" "My voice" Other "Clean only" "Live only" --bundle "$work/mine.lv2"
"$here/validate-bundle.sh" "$validate" "${LV2_PATH%%:*}/sondrell.lv2" "$work/mine.lv2" >/dev/null
grep -q 'pset:value -30.0' "$work/mine.lv2/presets.ttl"
grep -q 'pset:value 100.0' "$work/mine.lv2/presets.ttl"   # Timbre=500 clamped
grep -q 'pset:value 10.0' "$work/mine.lv2/presets.ttl"
# The quality port of each preset, in the order written (mono, stereo, live
# mono, live stereo per section).
qualities=$(grep -A1 'lv2:symbol "quality"' "$work/mine.lv2/presets.ttl" | grep -o 'pset:value [0-9.]*' | cut -d' ' -f2 | tr '\n' ' ')
[ "$qualities" = "2.0 2.0 2.0 2.0 0.0 0.0 0.0 0.0 1.0 1.0 1.0 1.0 3.0 3.0 3.0 3.0 " ] ||
    { echo "quality values: $qualities" >&2; exit 1; }
for plugin in mono stereo live-mono live-stereo; do
    out=$(LV2_PATH="$LV2_PATH:$work" "$lv2info" "https://sondrell.example/lv2/voice-vantrel/$plugin")
    grep -qE '^[[:space:]]+My voice$' <<<"$out" || { echo "$plugin does not list My voice" >&2; exit 1; }
    grep -qE '^[[:space:]]+Other$' <<<"$out" || { echo "$plugin does not list Other" >&2; exit 1; }
done
for bad in "Empty" "Missing"; do
    if "$tool" "$work/mine.ini" "$bad" --bundle "$work/bad.lv2" 2>"$work/error"; then
        echo "section $bad was accepted" >&2; exit 1
    fi
    grep -q "holds none of" "$work/error"
done
if "$tool" "$work/none.ini" "My voice" --bundle "$work/bad.lv2" 2>/dev/null; then echo "a missing file was accepted" >&2; exit 1; fi
[ ! -e "$work/bad.lv2" ] || { echo "a failed conversion wrote $work/bad.lv2" >&2; exit 1; }
echo "preset bundle ok"
