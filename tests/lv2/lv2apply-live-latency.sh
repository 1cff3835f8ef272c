#!/usr/bin/env bash
# lv2apply (an offline host that leaves the latency in) runs a tone burst
# through the live pair: the burst's energy comes out as late as the latency
# port reports, within 1 ms, at each rate and pitch.
# usage: lv2apply-live-latency.sh LV2APPLY WAVTOOL WORKDIR
set -euo pipefail
host_env=()
if [ -n "${SONDRELL_LV2_HOST_PRELOAD:-}" ]; then
    host_env=(env LD_PRELOAD="$SONDRELL_LV2_HOST_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0")
fi
lv2apply=$1 tool=$2 work=$3
mkdir -p "$work"
fail=0
for rate in 16000 48000; do
    "$tool" burst "$work/burst-$rate.wav" $rate
    "$tool" stereo "$work/burst-$rate.wav" "$work/burst-$rate-stereo.wav"
    latency=$("$tool" latency "$work/burst-$rate.wav" live-mono)
    for setting in "mono -100" "mono 0" "mono 100" "stereo 50"; do
        set -- $setting
        channels=$1 pitch=$2
        in=$work/burst-$rate.wav
        [ "$channels" = stereo ] && in=$work/burst-$rate-stereo.wav
        out=$work/out-$rate-$channels-$pitch.wav
        "${host_env[@]}" "$lv2apply" -i "$in" -o "$out" -c pitch "$pitch" \
            "https://sondrell.example/lv2/voice-vantrel/live-$channels"
        delay=$("$tool" delay "$in" "$out")
        echo "live-$channels at $rate Hz, pitch $pitch: reported $latency samples, burst $delay samples later"
        if ! awk -v d="$delay" -v l="$latency" -v r=$rate 'BEGIN { e = d - l; if (e < 0) e = -e; exit !(e <= 0.001 * r) }'; then
            echo "the burst's delay is not the reported latency" >&2
            fail=1
        fi
    done
done
exit $fail
