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

. "$(dirname "$0")/mingw-static-library.sh"
# SSE2 scalar arithmetic, as the module itself is built.
mingw_static_library "$1" samplerate libsamplerate libsamplerate.a \
    -DCMAKE_C_FLAGS="-msse2 -mfpmath=sse" \
    -DBUILD_TESTING=OFF -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON
