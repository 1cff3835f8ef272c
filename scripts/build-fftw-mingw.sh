#!/usr/bin/env bash
# Cross-builds FFTW's single-precision static library for Windows
# (MinGW-w64, i686 by default) from Debian's fftw3 source package, once per build tree.
#
#   scripts/build-fftw-mingw.sh BUILD_DIR [i686|x86_64]
#
# (x86_64: for the 64-bit plug-ins, e.g. scripts/build-fftw-mingw.sh build/win64 x86_64.)
#
# Result: BUILD_DIR/fftw/install/{include/fftw3.h,lib/libfftw3f.a}, the prefix
# the Windows CMake build takes as SONDRELL_FFTW_ROOT. A second run with the
# library in place does nothing.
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
# WITH_OUR_MALLOC: FFTW's own aligned allocator; MinGW has no memalign or
# posix_memalign, and SIMD plans need 16-byte alignment.
mingw_static_library "$1" fftw fftw3 libfftw3f.a \
    -DCMAKE_C_FLAGS="-DWITH_OUR_MALLOC -msse2 -mfpmath=sse" \
    -DENABLE_FLOAT=ON -DENABLE_SSE2=ON -DBUILD_TESTS=OFF
