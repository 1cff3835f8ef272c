#!/usr/bin/env bash
# sondrell-mic in a private, headless PipeWire daemon (tests/pipewire/
# private-daemon.sh): it creates the "Sondrell voice" source; a tone played
# with pw-cat, which the client links to its input itself (its --target), is
# recorded from the source: the whole tone comes back, without a gap, at the
# pitch the live mono plug-in gives the same tone in process (the same
# engine), before and after a live change of the pitch through the node's
# Props. The source declares its latency to the graph: its ProcessLatency
# is the live engine's latency, and the ports linked to it see that latency
# (the recorder's as capture latency, the player's as playback latency). It
# ends cleanly on SIGTERM.
# usage: sondrell-mic.sh PIPEWIRE PW_CLI PW_CAT PW_LINK SONDRELL_VOICE WAV_TOOL WORKDIR
set -euo pipefail
pipewire=$1 pwcli=$2 pwcat=$3 pwlink=$4 voice=$5 wavtool=$6 work=$7
for program in "$pipewire" "$pwcli" "$pwcat" "$pwlink"; do
    [ -e "$program" ] && continue
    case $program in *-NOTFOUND) program=$(tr A-Z_ a-z- <<<"${program%-NOTFOUND}") ;; esac
    echo "SKIPPED: no $program (Debian's pipewire-bin, libpipewire-0.3-modules, libspa-0.2-modules)"
    exit 0
done
# The live change goes an octave up, as in the filter-chain test (a steady
# tone raised by a fifth or less can come out well down in level).
tone_hz=220 pitch=-30 timbre=-20 live_pitch=100
rate=48000 period=4096
# pw-cat plays whole periods only: a tone of 35 of them (2.99 s).
tone_seconds=$(awk "BEGIN { printf \"%.11f\", 35 * $period / $rate }")
lifetime_seconds=30
. "$(dirname "$0")/private-daemon.sh"
microphone=
stop_clients() { stop "$microphone" TERM; }
start_daemon
# The daemon's socket, before the client connects.
for _ in $(seq 200); do [ -S "$work/run/sondrell-test" ] && break; sleep 0.05; done
[ -S "$work/run/sondrell-test" ] || { echo "SKIPPED: the private pipewire daemon did not start"; exit 0; }

# The client takes its input from the player (its --target) and links it
# itself, as it does the default input under a session manager.
"${lifetime[@]}" "$voice" --pitch $pitch --timbre $timbre --target sondrell-test-play >"$work/voice.log" 2>&1 &
microphone=$!
source_id=$(node_id sondrell_voice)
grep -A4 'node.name = "sondrell_voice"' <<<"$(pw "$pwcli" ls Node)" | grep -q 'media.class = "Audio/Source"' \
    || fail "sondrell_voice is not an audio source: $(pw "$pwcli" ls Node)"
echo "the Sondrell voice source is there"

"$wavtool" tone "$work/tone.wav" $rate $tone_seconds $tone_hz

start_recorder_and_player "$work/tone.wav"
pw "$pwlink" sondrell_voice:capture_MONO sondrell-test-record:input_MONO || fail "cannot link the recorder"
# While the tone plays: the latency the graph gives the recorder's input
# port (its capture latency, the output direction) and the player's output
# port (its playback latency, the input direction), in samples.
sleep 1
port_latency() {
    local port
    port=$(pw "$pwlink" --id --input --output | awk -v name="$1" '$2 == name { print $1 }')
    [ -n "$port" ] || fail "no port $1"
    pw "$pwcli" enum-params "$port" Latency | awk -v direction="$2" '
        /Latency:direction/ { getline; here = index($0, "Direction:" direction) > 0; next }
        here && /Latency:minRate/ { getline; print $2; exit }'
}
capture_latency=$(port_latency sondrell-test-record:input_MONO Output)
playback_latency=$(port_latency sondrell-test-play:output_MONO Input)
# Then the live change, on the node's Props as with the filter chain.
pw "$pwcli" set-param "$source_id" Props "{ params = [ \"pitch\" $live_pitch ] }" >/dev/null \
    || fail "cannot set the pitch"
finish_recording
"$wavtool" heard "$work/recording.wav" $tone_seconds $tone_hz $pitch $live_pitch 1 live-mono \
    || fail "the recording through the Sondrell voice is wrong"
grep -q "changing to pitch x2.000, timbre x0.900" "$work/voice.log" || fail "the live change did not reach the voice"

# The latency declared to the graph, against the live mono plug-in's (the
# same engine): the node's ProcessLatency, and what the ports linked to it
# see (nothing else in this graph has latency).
reported=$("$wavtool" latency "$work/tone.wav" live-mono)
declared=$(process_latency "$source_id")
echo "latency: the live engine's $reported samples; declared: ProcessLatency ${declared:-none}," \
    "the recorder's capture latency ${capture_latency:-none}, the player's playback latency ${playback_latency:-none}"
[ "$declared" = "$reported" ] || fail "the source's ProcessLatency is ${declared:-none}, not $reported"
[ "$capture_latency" = "$reported" ] || fail "the recorder sees ${capture_latency:-no} capture latency, not $reported"
[ "$playback_latency" = "$reported" ] || fail "the player sees ${playback_latency:-no} playback latency, not $reported"
# It ends cleanly on SIGTERM, as systemd stops it.
kill -TERM $microphone
status=0
wait $microphone || status=$?
microphone=
[ $status = 0 ] || fail "sondrell-mic ended with status $status on SIGTERM"
