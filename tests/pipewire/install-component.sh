#!/usr/bin/env bash
# `cmake --install BUILD --component pipewire --prefix P` puts sondrell-voice
# and its systemd user unit under P, the unit starting P's program, and
# nothing of the module.
# usage: install-component.sh CMAKE BUILD_DIR PREFIX
set -euo pipefail
cmake=$1 build=$2 prefix=$3
rm -rf "$prefix" "$prefix.staged"
fail() { echo "$1" >&2; exit 1; }
check() {
    local root=$1
    [ -x "$root$prefix/bin/sondrell-voice" ] || fail "no $root$prefix/bin/sondrell-voice"
    "$root$prefix/bin/sondrell-voice" --help | grep -q -- --pitch || fail "sondrell-voice --help says nothing of --pitch"
    unit=$root$prefix/lib/systemd/user/sondrell-voice.service
    [ -f "$unit" ] || fail "no $unit"
    grep -q "^ExecStart=$prefix/bin/sondrell-voice " "$unit" || fail "the unit does not start $prefix/bin/sondrell-voice: $(grep ExecStart "$unit")"
    ! find "$root$prefix" -name 'Sondrell.*' | grep -q . || fail "the pipewire component installed the module"
}
"$cmake" --install "$build" --component pipewire --prefix "$prefix" >/dev/null
check ""
# A packager's staged install: the unit names the final prefix.
DESTDIR=$prefix.staged "$cmake" --install "$build" --component pipewire --prefix "$prefix" >/dev/null
check "$prefix.staged"
echo "installed $prefix/bin/sondrell-voice and $prefix/lib/systemd/user/sondrell-voice.service"
