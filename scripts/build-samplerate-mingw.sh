#!/usr/bin/env bash
# Cross-builds libsamplerate's static library for 32-bit Windows (i686
# MinGW-w64) from Debian's libsamplerate source package, once per build tree.
# The clean-sound mode's band-limited resampler links it.
#
#   scripts/build-samplerate-mingw.sh BUILD_DIR
#
# Result: BUILD_DIR/samplerate/install/{include/samplerate.h,lib/libsamplerate.a},
# the prefix the Windows CMake build takes as SONDRELL_SAMPLERATE_ROOT. A second
# run with the library in place does nothing.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
root=$(cd "$1" && pwd)/samplerate
prefix=$root/install
stamp=$prefix/.built

if [ -f "$stamp" ] && [ -f "$prefix/lib/libsamplerate.a" ]; then
    exit 0
fi

mkdir -p "$root/source"
src=$(find "$root/source" -mindepth 1 -maxdepth 1 -type d -name 'libsamplerate-*' | head -n 1)
if [ -z "$src" ]; then
    echo "Fetching Debian's libsamplerate source into $root/source"
    (cd "$root/source" && apt-get source -q libsamplerate 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
    src=$(find "$root/source" -mindepth 1 -maxdepth 1 -type d -name 'libsamplerate-*' | head -n 1)
    if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
        echo "error: 'apt-get source libsamplerate' did not unpack a source tree into $root/source" >&2
        echo "       (it needs a deb-src entry and dpkg-dev; scripts/setup.sh provides both)" >&2
        exit 1
    fi
fi

echo "Cross-building libsamplerate for i686 Windows (static)"
rm -rf "$root/build" "$prefix"
# SSE2 scalar arithmetic, as the module itself is built.
cmake -S "$src" -B "$root/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="-msse2 -mfpmath=sse" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON \
    > "$root/configure.log" 2>&1 || { cat "$root/configure.log" >&2; exit 1; }
cmake --build "$root/build" -j 4 > "$root/build.log" 2>&1 || { tail -n 50 "$root/build.log" >&2; exit 1; }
cmake --install "$root/build" > "$root/install.log" 2>&1 || { cat "$root/install.log" >&2; exit 1; }
touch "$stamp"
echo "libsamplerate installed in $prefix"
