#!/usr/bin/env bash
# Regenerates the chain's stored references in tests/golden/references with
# the native module (build/native), on purpose only: a reference that no
# longer matches is a failing test until someone decides the new output is
# right. Commit the regenerated files on their own, with the reason for the
# change in the commit message, and review their diff like code.
#
#   scripts/bless-golden.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
tree=build/native
if [ ! -f "$tree/CMakeCache.txt" ]; then
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$tree" --target sondrell_bless_golden
"$tree/tests/golden/sondrell_bless_golden" tests/golden/references
git -C "$repo" diff --stat -- tests/golden/references
