#!/usr/bin/env bash
# Cross-builds FFTW's single-precision static library for 32-bit Windows
# (i686 MinGW-w64) from Debian's fftw3 source package, once per build tree.
#
#   scripts/build-fftw-mingw.sh BUILD_DIR
#
# Result: BUILD_DIR/fftw/install/{include/fftw3.h,lib/libfftw3f.a}, the prefix
# the Windows CMake build takes as SONDRELL_FFTW_ROOT. A second run with the
# library in place does nothing.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
root=$(cd "$1" && pwd)/fftw
prefix=$root/install
stamp=$prefix/.built

if [ -f "$stamp" ] && [ -f "$prefix/lib/libfftw3f.a" ]; then
    exit 0
fi

mkdir -p "$root/source"
src=$(find "$root/source" -mindepth 1 -maxdepth 1 -type d -name 'fftw3-*' | head -n 1)
if [ -z "$src" ]; then
    echo "Fetching Debian's fftw3 source into $root/source"
    # apt runs the download as the unprivileged _apt user when it can; the
    # build tree may not be writable for it, which apt only warns about.
    (cd "$root/source" && apt-get source -q fftw3 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
    src=$(find "$root/source" -mindepth 1 -maxdepth 1 -type d -name 'fftw3-*' | head -n 1)
    if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
        echo "error: 'apt-get source fftw3' did not unpack a source tree into $root/source" >&2
        echo "       (it needs a deb-src entry and dpkg-dev; scripts/setup.sh provides both)" >&2
        exit 1
    fi
fi

echo "Cross-building single-precision FFTW for i686 Windows (static)"
rm -rf "$root/build" "$prefix"
# WITH_OUR_MALLOC: FFTW's own aligned allocator; MinGW has no memalign or
# posix_memalign, and SIMD plans need 16-byte alignment.
cmake -S "$src" -B "$root/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="-DWITH_OUR_MALLOC -msse2 -mfpmath=sse" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_FLOAT=ON -DENABLE_SSE2=ON \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF \
    > "$root/configure.log" 2>&1 || { cat "$root/configure.log" >&2; exit 1; }
cmake --build "$root/build" -j "$(nproc)" > "$root/build.log" 2>&1 || { tail -n 50 "$root/build.log" >&2; exit 1; }
cmake --install "$root/build" > "$root/install.log" 2>&1 || { cat "$root/install.log" >&2; exit 1; }
touch "$stamp"
echo "FFTW installed in $prefix"
