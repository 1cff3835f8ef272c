#!/usr/bin/env bash
# The shipped PipeWire configuration in a private, headless PipeWire daemon (its
# own runtime directory, a dummy driver, no sound card, no session manager):
# the filter chain finds the configuration's plug-in (the live mono one)
# through LV2_PATH and creates the "Sondrell voice" source with its capture
# stream. A tone played with pw-cat goes through it and is recorded from the
# source: the whole tone comes back, without a gap, at the pitch of the
# configuration's control values, and at the pitch set live half-way with the
# pw-cli command the configuration's comment gives. The latency the source
# node declares to the graph (its ProcessLatency) is the plug-in's, where
# the daemon's filter chain declares one (PipeWire 0.3.65's declares none:
# the script says so). With no session manager the script does its work: it gives
# the four streams DSP ports (PortConfig) and links them with pw-link.
# usage: pipewire-filter-chain.sh PIPEWIRE PW_CLI PW_CAT PW_LINK FILTER_CHAIN_MODULE
#                                 WAV_TOOL SHIPPED_CONF WORKDIR
set -euo pipefail
pipewire=$1 pwcli=$2 pwcat=$3 pwlink=$4 module=$5 wavtool=$6 shipped=$7 work=$8
for program in "$pipewire" "$pwcli" "$pwcat" "$pwlink" "$module"; do
    [ -e "$program" ] && continue
    # CMake passes PW_CAT-NOTFOUND for a program it did not find.
    case $program in *-NOTFOUND) program=$(tr A-Z_ a-z- <<<"${program%-NOTFOUND}") ;; esac
    echo "SKIPPED: no $program (Debian's pipewire-bin, libpipewire-0.3-modules, libspa-0.2-modules)"
    exit 0
done
# In a sanitizer build the daemon loads an instrumented plug-in: preload the
# runtimes for it (and only it), leaving its own leaks alone.
host_env=()
if [ -n "${SONDRELL_LV2_HOST_PRELOAD:-}" ]; then
    host_env=(env LD_PRELOAD="$SONDRELL_LV2_HOST_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0")
fi
# The live change goes an octave up: a steady tone raised by a fifth or less
# comes out up to about 20 dB down, depending on where the chains' frames
# fall on it (offline through lv2apply too), which the gap check would take
# for a gap.
tone_hz=220 live_pitch=100
rate=48000 period=4096
# pw-cat plays whole periods only: a tone of 59 of them (5.03 s).
tone_seconds=$(awk "BEGIN { printf \"%.11f\", 59 * $period / $rate }")
. "$(dirname "$0")/../pipewire/private-daemon.sh"
cp "$shipped" "$work/conf/sondrell-test.conf.d/"
# The pitch the shipped configuration sets (and whether pitch is on).
control() { sed -n "s/^ *\"$1\" *= *\(-\?[0-9]\+\).*/\1/p" "$shipped"; }
pitch=$(control pitch) pitch_on=$(control pitch_on)
[ -n "$pitch" ] && [ -n "$pitch_on" ] || { echo "no pitch or pitch_on control in $shipped" >&2; exit 1; }
# The plug-in it runs: the end of the URI on the first line not commented out.
plugin=$(sed -n 's|^ *plugin *= *"https://sondrell.example/lv2/voice-vantrel/\([a-z-]*\)".*|\1|p' "$shipped" | head -1)
[ -n "$plugin" ] || { echo "no Voice Vantrel plug-in in $shipped" >&2; exit 1; }

start_daemon

node_id sondrell_voice >/dev/null
nodes=$(pw "$pwcli" ls Node)
grep -A4 'node.name = "sondrell_voice"' <<<"$nodes" | grep -q 'media.class = "Audio/Source"' \
    || fail "sondrell_voice is not an audio source: $nodes"
grep -A4 'node.name = "capture.sondrell_voice"' <<<"$nodes" | grep -q 'media.class = "Stream/Input/Audio"' \
    || fail "no capture stream: $nodes"
echo "the Sondrell voice source and its capture stream are there, running $plugin"

"$wavtool" tone "$work/tone.wav" $rate $tone_seconds $tone_hz
# Neither stream runs before it is linked: the recorder is linked first and
# the tone starts whole, at its link.
start_recorder_and_player "$work/tone.wav"
dsp_ports capture.sondrell_voice Input input_MONO
dsp_ports sondrell_voice Output capture_MONO
pw "$pwlink" sondrell_voice:capture_MONO sondrell-test-record:input_MONO || fail "cannot link the recorder"
pw "$pwlink" sondrell-test-play:output_MONO capture.sondrell_voice:input_MONO || fail "cannot link the player"
# Half-way, the live change of the configuration's comment, on the source node.
sleep 2
pw "$pwcli" set-param "$(node_id sondrell_voice)" Props "{ params = [ \"voice:pitch\" $live_pitch ] }" >/dev/null \
    || fail "cannot set the pitch"
finish_recording
"$wavtool" heard "$work/recording.wav" $tone_seconds $tone_hz "$pitch" $live_pitch "$pitch_on" "$plugin" \
    || fail "the recording through the Sondrell voice is wrong"

# The latency declared to the graph: the source node's ProcessLatency (in
# samples, or in nanoseconds), against the plug-in's latency port.
reported=$("$wavtool" latency "$work/tone.wav" "$plugin")
declared=$(process_latency "$(node_id sondrell_voice)")
version=$("$pipewire" --version | sed -n 's/^Linked with libpipewire \([0-9.]*\).*/\1/p')
if [ -z "$declared" ]; then
    echo "NOTE: PipeWire $version's filter chain declares no latency for the source (the plug-in reports $reported samples)"
elif [ "$declared" != "$reported" ]; then
    fail "the source declares $declared samples of latency, the plug-in reports $reported"
else
    echo "the source declares the plug-in's latency: $declared samples"
fi
