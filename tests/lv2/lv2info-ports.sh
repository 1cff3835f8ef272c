#!/usr/bin/env bash
# lv2info finds the four plug-ins through LV2_PATH (the build tree) and shows
# their ports at their indices (the ports of the first release where they
# were, the sound mode after them, then the controls table's; the live pair
# the same) with the ranges, defaults and properties the controls promise,
# and the ranges, defaults, names and units of the core's controls table
# (sondrell-lv2-ports --list; the units read with sordi, which lv2info does
# not show).
# usage: lv2info-ports.sh LV2INFO PORTS_TOOL SORDI
set -euo pipefail
lv2info=$1 ports_tool=$2 sordi=$3
base=https://sondrell.example/lv2/voice-vantrel
case "$LV2_PATH" in */lv2) ;; *) echo "LV2_PATH must name the build tree's lv2 folder" >&2; exit 1 ;; esac
fail=0
expect() {  # expect TEXT: the block of lv2info output must contain TEXT
    if ! grep -qF -- "$1" <<<"$block"; then echo "missing in $plugin: $1" >&2; fail=1; fi
}
for plugin in mono stereo live-mono live-stereo; do
    out=$("$lv2info" "$base/$plugin")
    grep -q "Bundle: *file://$LV2_PATH/sondrell.lv2/" <<<"$out" || { echo "$plugin not from $LV2_PATH" >&2; fail=1; }
    grep -q "Has latency: *yes" <<<"$out" || { echo "$plugin reports no latency" >&2; fail=1; }
    for preset in "Octave down" "Deeper voice" "Deeper voice, formants kept" "Brighter voice" "Octave up" "Formant only" \
        "Live deeper voice" "Live higher voice"; do
        grep -qE "^[[:space:]]+$preset\$" <<<"$out" || { echo "$plugin lacks preset $preset" >&2; fail=1; }
    done
    # One block per port, from "Port N:" to the next.
    port_block() { awk -v sym="$1" 'BEGIN{RS="\n\n\tPort "} $0 ~ "Symbol: *"sym"\n" {print}' <<<"$out"; }
    case $plugin in *stereo) first=4 ;; *) first=2 ;; esac
    index=$first
    for symbol in pitch timbre advanced_tune pitch_on timbre_on latency pitch_factor timbre_factor quality \
        semitones formant_semitones mix gain enabled; do
        block=$(port_block "$symbol")
        [ "${block%%:*}" = "$index" ] || { echo "$plugin: $symbol is port ${block%%:*}, not $index" >&2; fail=1; }
        index=$((index + 1))
    done
    block=$(port_block pitch); expect "Minimum:     -100.000000"; expect "Maximum:     100.000000"; expect "Default:     0.000000"; expect "lv2core#integer"; expect '-100 = "Octave down (x0.5)"'; expect '100 = "Octave up (x2)"'
    block=$(port_block timbre); expect "Minimum:     -100.000000"; expect "Maximum:     100.000000"; expect "Default:     0.000000"
    block=$(port_block advanced_tune); expect "Minimum:     0.000000"; expect "Maximum:     100.000000"; expect "Default:     25.000000"
    block=$(port_block pitch_on); expect "Default:     1.000000"; expect "lv2core#toggled"
    block=$(port_block timbre_on); expect "Default:     1.000000"; expect "lv2core#toggled"
    block=$(port_block latency); expect "lv2core#OutputPort"; expect "lv2core#reportsLatency"
    block=$(port_block pitch_factor); expect "lv2core#OutputPort"
    block=$(port_block timbre_factor); expect "lv2core#OutputPort"
    block=$(port_block quality); expect "lv2core#InputPort"; expect "Maximum:     3.000000"; expect "lv2core#enumeration"; expect "lv2core#integer"; expect '3 = "Live"'
    case $plugin in
        live-*) expect "Minimum:     3.000000"; expect "Default:     3.000000"
            if grep -q '= "Faithful"' <<<"$block"; then echo "$plugin offers other modes than Live" >&2; fail=1; fi ;;
        *) expect "Minimum:     0.000000"; expect "Default:     0.000000"; expect '0 = "Faithful"'; expect '1 = "Clean"'; expect '2 = "Clean, formants kept"' ;;
    esac
    block=$(port_block enabled); expect "Designation: http://lv2plug.in/ns/lv2core#enabled"; expect "lv2core#toggled"
    # The table's values, as lv2info reads them.
    while IFS='|' read -r symbol minimum maximum default unit name; do
        block=$(port_block "$symbol")
        expect "$(printf 'Maximum:     %f' "$maximum")"
        if [ "$symbol" != quality ] || [ "${plugin#live-}" = "$plugin" ]; then
            expect "$(printf 'Minimum:     %f' "$minimum")"; expect "$(printf 'Default:     %f' "$default")"
        fi
        [ -z "$name" ] || expect "Name:        $name"
        # The unit of this plug-in's port of that symbol.
        found=$("$sordi" "$LV2_PATH/sondrell.lv2/sondrell.ttl" 2>/dev/null | awk -v plugin="<$base/$plugin>" -v sym="\"$symbol\"" '
            $2 == "<http://lv2plug.in/ns/lv2core#port>" && $1 == plugin { mine[$3] = 1 }
            $2 == "<http://lv2plug.in/ns/lv2core#symbol>" && $3 == sym { named[$1] = 1 }
            $2 == "<http://lv2plug.in/ns/extensions/units#unit>" { unit[$1] = $3 }
            END { for (port in named) if (port in mine) print (port in unit) ? unit[port] : "none" }')
        want=${unit:+<$unit>}
        [ "$found" = "${want:-none}" ] || { echo "$plugin: $symbol has unit $found, the table ${want:-none}" >&2; fail=1; }
    done < <("$ports_tool" --list)
done
for plugin in mono live-mono stereo live-stereo; do
    audio=$("$lv2info" "$base/$plugin" | grep -c 'lv2core#AudioPort')
    case $plugin in *stereo) want=4 ;; *) want=2 ;; esac
    [ "$audio" = $want ] || { echo "audio ports: $plugin $audio" >&2; fail=1; }
done
exit $fail
