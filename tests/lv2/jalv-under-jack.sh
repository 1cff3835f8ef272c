#!/usr/bin/env bash
# jalv, a real-time LV2 host, runs the mono plug-in under a private jackd with
# the dummy backend (no sound card); the probe client feeds a tone, records,
# and moves the pitch through jalv's console half-way. With "live", jalv runs
# the live mono plug-in and the probe measures the delay through it and the
# level while the pitch moves 20 times in a second (lv2_jack_probe --live).
# usage: jalv-under-jack.sh JACKD JALV PROBE WORKDIR [live]
set -euo pipefail
# In a sanitizer build the hosts load an instrumented plug-in: preload the
# runtimes for them (and only them), leaving the hosts' own leaks alone.
host_env=()
if [ -n "${SONDRELL_LV2_HOST_PRELOAD:-}" ]; then
    host_env=(env LD_PRELOAD="$SONDRELL_LV2_HOST_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0")
fi
jackd=$1 jalv=$2 probe=$3 work=$4 live=${5:-}
uri=https://sondrell.example/lv2/voice-vantrel/mono
[ -n "$live" ] && uri=https://sondrell.example/lv2/voice-vantrel/live-mono
mkdir -p "$work"
# One server name per build tree, reused run after run: JACK keeps a small
# table of servers, and a new name each time would fill it with dead ones.
# Runs of the same tree take turns.
export JACK_DEFAULT_SERVER=sondrell-test-$(cksum <<<"$work" | cut -d' ' -f1)
export JACK_NO_AUDIO_RESERVATION=1
exec 9>"$work/lock"
flock 9
jackd_pid= jalv_pid=
cleanup() {
    # jalv first (it ends at the end of its console input), then the server,
    # each given time to leave cleanly.
    exec 3>&- 2>/dev/null || true
    if [ -n "$jalv_pid" ]; then
        for _ in $(seq 40); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.05; done
        kill "$jalv_pid" 2>/dev/null || true
        wait "$jalv_pid" 2>/dev/null || true
    fi
    if [ -n "$jackd_pid" ]; then
        kill "$jackd_pid" 2>/dev/null || true
        wait "$jackd_pid" 2>/dev/null || true
    fi
    rm -f "$work/commands"
}
trap cleanup EXIT

"$jackd" -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
"$probe" --wait || { cat "$work/jackd.log" >&2; exit 1; }

rm -f "$work/commands"
mkfifo "$work/commands"
# jalv ends at the end of its console input: hold the FIFO open meanwhile.
"${host_env[@]}" "$jalv" -x -n sondrell-voice "$uri" <"$work/commands" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/commands"
if [ -n "$live" ]; then
    "$probe" --live sondrell-voice "$work/commands" || { tail -5 "$work/jalv.log" >&2; exit 1; }
else
    "$probe" sondrell-voice "$work/commands" 4 2 "set pitch -100" 1.0 0.5 || { tail -5 "$work/jalv.log" >&2; exit 1; }
fi
