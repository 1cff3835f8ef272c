# Sourced by the PipeWire tests: a private, headless PipeWire daemon (its own
# runtime directory, a dummy driver, no sound card, no session manager) and
# what the tests do in place of a session manager.
# Before sourcing: pipewire, pwcli, pwlink, pwcat, work (a fresh directory), rate,
# period, and optionally host_env (an array prefixed to the daemon's command)
# and lifetime_seconds. The caller puts extra configuration files into
# $work/conf/sondrell-test.conf.d before calling start_daemon.

rm -rf "$work" && mkdir -p "$work/conf/sondrell-test.conf.d" "$work/run"
chmod 700 "$work/run"
cat >"$work/conf/sondrell-test.conf" <<CONF
context.properties = {
    core.daemon = true
    core.name   = sondrell-test
    default.clock.rate = $rate
    default.clock.allowed-rates = [ $rate ]
    # One period length whatever the clients ask, and a long one: nothing
    # runs with real-time priority here, and under load a late period of
    # 1024 samples was now and then lost (a seamless jump in the recording).
    # A lost or repeated period is 85 ms of sound.
    default.clock.quantum       = $period
    default.clock.min-quantum   = $period
    default.clock.max-quantum   = $period
    default.clock.quantum-limit = $period
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
]
CONF

export XDG_RUNTIME_DIR=$work/run PIPEWIRE_REMOTE=sondrell-test
daemon=
stop() {
    local pid=$1 signal=$2
    [ -n "$pid" ] || return 0
    kill -"$signal" "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
# The pw-cat recorder and player of start_recorder_and_player.
recorder= player=
# At exit: the caller's stop_clients (its own processes, stopped with stop),
# the recorder and player, then the daemon.
cleanup() {
    if declare -F stop_clients >/dev/null; then stop_clients; fi
    stop "$player" TERM
    stop "$recorder" INT
    stop "$daemon" TERM
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# Every process started here ends by itself within CTest's time limit, even if
# the test is killed before its clean-up.
lifetime=(timeout -k 5 "${lifetime_seconds:-50}")
start_daemon() {
    PIPEWIRE_CONFIG_DIR=$work/conf "${lifetime[@]}" "${host_env[@]}" "$pipewire" -c sondrell-test.conf \
        >"$work/pipewire.log" 2>&1 &
    daemon=$!
}
fail() {
    echo "$1" >&2
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -20 "$log" >&2; done
    exit 1
}
# pw-cli and pw-link wait for ever when the daemon has gone away.
pw() { timeout 10 "$@"; }
# node_id NAME: the id of the node of that name, once it is there.
node_id() {
    local id
    for _ in $(seq 200); do
        kill -0 $daemon 2>/dev/null || fail "pipewire has stopped"
        id=$(pw "$pwcli" ls Node 2>/dev/null | awk -v name="node.name = \"$1\"" '
            /^[ \t]*id [0-9]+,/ { id = $2; sub(",", "", id) }
            index($0, name) { print id; exit }') || true
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.05
    done
    fail "no node $1"
}
# dsp_ports NAME DIRECTION PORT: the stream's adapter gets one mono DSP port,
# what a session manager would configure.
dsp_ports() {
    local id
    id=$(node_id "$1")
    pw "$pwcli" set-param "$id" PortConfig "{ direction: $2, mode: dsp, format: { mediaType: audio,
        mediaSubtype: raw, format: F32P, rate: $rate, channels: 1, position: [ MONO ] } }" >/dev/null \
        || fail "cannot configure the ports of $1"
    for _ in $(seq 200); do
        pw "$pwlink" --input --output 2>/dev/null | grep -qx "$1:$3" && return
        sleep 0.05
    done
    fail "no port $1:$3"
}
# process_latency ID: the node's ProcessLatency in samples at the graph rate
# (its rate and nanosecond parts), empty when it declares none.
process_latency() {
    pw "$pwcli" enum-params "$1" ProcessLatency 2>/dev/null | awk -v rate=$rate '
        /ProcessLatency:rate/ { unit = "rate"; next }
        /ProcessLatency:ns/ { unit = "ns"; next }
        /ProcessLatency:quantum/ { unit = ""; next }
        unit != "" && /(Int|Long)/ { value = $2; total += unit == "ns" ? value * rate / 1e9 : value; found = 1; unit = "" }
        END { if (found) printf "%.0f\n", total }'
}
# start_recorder_and_player WAV: pw-cat records sondrell-test-record into
# $work/recording.wav (mono, at the rate) and plays WAV as sondrell-test-play,
# each with one DSP port (input_MONO, output_MONO), not linked: neither
# stream runs before it is linked.
start_recorder_and_player() {
    "${lifetime[@]}" "$pwcat" --record --target 0 --rate $rate --channels 1 --format f32 \
        -P '{ node.name = sondrell-test-record }' "$work/recording.wav" >"$work/record.log" 2>&1 &
    recorder=$!
    "${lifetime[@]}" "$pwcat" --playback --target 0 -P '{ node.name = sondrell-test-play }' "$1" \
        >"$work/play.log" 2>&1 &
    player=$!
    dsp_ports sondrell-test-record Input input_MONO
    dsp_ports sondrell-test-play Output output_MONO
}
# finish_recording: waits for the player's end, then a second more (the
# chain's latency and a few periods) before it stops the recorder.
finish_recording() {
    for _ in $(seq 300); do kill -0 $player 2>/dev/null || break; sleep 0.05; done
    kill -0 $player 2>/dev/null && fail "the tone did not end"
    wait $player || fail "pw-cat --playback failed"
    player=
    sleep 1
    stop "$recorder" INT
    recorder=
}
