#!/usr/bin/env bash
# Cross-builds libsamplerate's static library for Windows (MinGW-w64, i686 by
# default) from Debian's libsamplerate source package, once per build tree.
# The clean-sound mode's band-limited resampler links it.
#
#   scripts/build-samplerate-mingw.sh BUILD_DIR [i686|x86_64]
#
# (x86_64: for the 64-bit plug-ins, e.g. scripts/build-samplerate-mingw.sh build/win64 x86_64.)
#
# Result: BUILD_DIR/samplerate/install/{include/samplerate.h,lib/libsamplerate.a},
# the prefix the Windows CMake build takes as SONDRELL_SAMPLERATE_ROOT. A second
# run with the library in place does nothing.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [i686|x86_64]" >&2
    exit 2
fi
case "${2:-i686}" in
    i686|x86_64) export SONDRELL_MINGW_TARGET=${2:-i686} ;;
    *) echo "$0: the target is i686 or x86_64, not $2" >&2; exit 2 ;;
esac

. "$(dirname "$0")/mingw-static-library.sh"
# SSE2 scalar arithmetic, as the module itself is built.
mingw_static_library "$1" samplerate libsamplerate libsamplerate.a \
    -DCMAKE_C_FLAGS="-msse2 -mfpmath=sse" \
    -DBUILD_TESTING=OFF -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON
