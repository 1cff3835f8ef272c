#!/usr/bin/env bash
# `cmake --install BUILD --component pipewire --prefix P` puts sondrell-mic
# and its systemd user unit under P, the unit starting P's program, and
# nothing of the module.
# usage: install-component.sh CMAKE BUILD_DIR PREFIX
set -euo pipefail
cmake=$1 build=$2 prefix=$3
rm -rf "$prefix" "$prefix.staged"
fail() { echo "$1" >&2; exit 1; }
check() {
    local root=$1
    [ -x "$root$prefix/bin/sondrell-mic" ] || fail "no $root$prefix/bin/sondrell-mic"
    "$root$prefix/bin/sondrell-mic" --help | grep -q -- --pitch || fail "sondrell-mic --help says nothing of --pitch"
    unit=$root$prefix/lib/systemd/user/sondrell-mic.service
    [ -f "$unit" ] || fail "no $unit"
    grep -q "^ExecStart=$prefix/bin/sondrell-mic " "$unit" || fail "the unit does not start $prefix/bin/sondrell-mic: $(grep ExecStart "$unit")"
    ! find "$root$prefix" -name 'Sondrell.*' | grep -q . || fail "the pipewire component installed the module"
}
"$cmake" --install "$build" --component pipewire --prefix "$prefix" >/dev/null
check ""
# A packager's staged install: the unit names the final prefix.
DESTDIR=$prefix.staged "$cmake" --install "$build" --component pipewire --prefix "$prefix" >/dev/null
check "$prefix.staged"
echo "installed $prefix/bin/sondrell-mic and $prefix/lib/systemd/user/sondrell-mic.service"
