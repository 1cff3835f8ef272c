#!/usr/bin/env bash
# The shipped PipeWire configuration loads into a private, headless PipeWire
# daemon (its own runtime directory, a dummy driver, no sound card): the filter
# chain finds the mono plug-in through LV2_PATH and creates the "Sondrell
# voice" source with its capture stream. (Audio through it needs a session
# manager to configure and link the streams' ports; none runs here.)
# usage: pipewire-filter-chain.sh PIPEWIRE PW_CLI SHIPPED_CONF WORKDIR
set -euo pipefail
pipewire=$1 pwcli=$2 shipped=$3 work=$4
rm -rf "$work" && mkdir -p "$work/conf/sondrell-test.conf.d" "$work/run"
chmod 700 "$work/run"
cat >"$work/conf/sondrell-test.conf" <<'CONF'
context.properties = {
    core.daemon = true
    core.name   = sondrell-test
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
cp "$shipped" "$work/conf/sondrell-test.conf.d/"
export XDG_RUNTIME_DIR=$work/run PIPEWIRE_REMOTE=sondrell-test
PIPEWIRE_CONFIG_DIR=$work/conf "$pipewire" -c sondrell-test.conf >"$work/pipewire.log" 2>&1 &
daemon=$!
trap 'kill $daemon 2>/dev/null || true; wait $daemon 2>/dev/null || true' EXIT
nodes=
for _ in $(seq 100); do
    kill -0 $daemon 2>/dev/null || { cat "$work/pipewire.log" >&2; echo "pipewire did not start" >&2; exit 1; }
    # pw-cli waits for ever when the daemon has gone away.
    nodes=$(timeout 2 "$pwcli" ls Node 2>/dev/null || true)
    grep -q 'node.name = "sondrell_voice"' <<<"$nodes" && break
    sleep 0.05
done
grep -A4 'node.name = "sondrell_voice"' <<<"$nodes" | grep -q 'media.class = "Audio/Source"' \
    || { echo "no Sondrell voice source:" >&2; echo "$nodes" >&2; cat "$work/pipewire.log" >&2; exit 1; }
grep -A4 'node.name = "capture.sondrell_voice"' <<<"$nodes" | grep -q 'media.class = "Stream/Input/Audio"' \
    || { echo "no capture stream:" >&2; echo "$nodes" >&2; exit 1; }
echo "the Sondrell voice source and its capture stream are there"
