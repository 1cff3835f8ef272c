#!/usr/bin/env bash
# lv2apply (an offline LV2 host, no worker) over the voice gives the samples
# of `sondrell process` with the same settings, once the plug-in's reported
# latency is cut from its output.
#
# Both feed the chain at 16-bit scale (input times 32768, output divided by
# it), so the chains see the same numbers. The input is 32-bit float, so
# neither side rounds to 16 bits on output.
#
# usage: lv2apply-vs-process.sh SETTING mono|stereo LV2APPLY SONDRELL MODULE WAVTOOL VOICE WORKDIR
set -euo pipefail
# In a sanitizer build the hosts load an instrumented plug-in: preload the
# runtimes for them (and only them), leaving the hosts' own leaks alone.
host_env=()
if [ -n "${SONDRELL_LV2_HOST_PRELOAD:-}" ]; then
    host_env=(env LD_PRELOAD="$SONDRELL_LV2_HOST_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0")
fi
setting=$1 channels=$2 lv2apply=$3 sondrell=$4 module=$5 tool=$6 voice=$7 work=$8
uri=https://sondrell.example/lv2/voice-vantrel/$channels
# chain: the pitch amount, pitch on and quality, for the hold-back of the chain
case $setting in
    lowering) plugin_args=(-c pitch -60) process_args=(--pitch -60) chain=(-60 1 0) ;;
    neutral) plugin_args=() process_args=() chain=(0 1 0) ;;
    # 50: a raising factor whose chain delay exceeds the stream's priming, so
    # that sondrell process aligns its output by dropping samples and both
    # hosts feed the chain from the input's first sample (where the priming
    # is longer it feeds silence ahead, and the frames fall elsewhere).
    raising) plugin_args=(-c pitch 50) process_args=(--pitch 50) chain=(50 1 0) ;;
    timbre) plugin_args=(-c pitch_on 0 -c timbre -40 -c advanced_tune 60) process_args=(--pitch-off --timbre -40 --adv 60) chain=(0 0 0) ;;
    clean) plugin_args=(-c pitch 70 -c quality 1) process_args=(--pitch 70 --clean) chain=(70 1 1) ;;
    clean-formants) plugin_args=(-c pitch -60 -c timbre 20 -c quality 2) process_args=(--pitch -60 --timbre 20 --keep-formants) chain=(-60 1 2) ;;
    *) echo "unknown setting $setting" >&2; exit 2 ;;
esac
mkdir -p "$work"
if [ "$channels" = stereo ]; then
    "$tool" stereo "$voice" "$work/in.wav"
else
    "$tool" float "$voice" "$work/in.wav" 1
fi
latency=$("$tool" latency "$work/in.wav")
# sondrell process aligns its output with its input (it removes the chain's
# delay, not the stream engine's priming length, and when lowering the
# engine's mean hold-back too, by dropping more of the output): the plug-in's
# output is it, the reported latency and that hold-back later.
hold_back=$("$tool" hold-back "$work/in.wav" "${chain[@]}")
shift=$((latency + hold_back))
echo "reported latency: $latency samples; hold-back $hold_back; shift $shift"
"${host_env[@]}" "$lv2apply" -i "$work/in.wav" -o "$work/plugin.wav" "${plugin_args[@]}" "$uri"
"$sondrell" process "$work/in.wav" "$work/process.wav" --module "$module" --quiet "${process_args[@]}"
# Rounding apart, the two run the same operations on the same numbers: the
# scaling by a power of two is exact, the chains and transforms are the same
# code. 1e-6 of full scale (about 2^-20) leaves room only for a transform
# that sums in another order, nothing audible or structural.
tolerance=1e-6
if ! "$tool" compare "$work/plugin.wav" "$work/process.wav" "$shift" 1 "$tolerance"; then
    echo "lv2apply output differs from sondrell process for $setting $channels" >&2
    exit 1
fi
