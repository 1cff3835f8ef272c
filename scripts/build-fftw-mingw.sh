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

. "$(dirname "$0")/mingw-static-library.sh"
# WITH_OUR_MALLOC: FFTW's own aligned allocator; MinGW has no memalign or
# posix_memalign, and SIMD plans need 16-byte alignment.
mingw_static_library "$1" fftw fftw3 libfftw3f.a \
    -DCMAKE_C_FLAGS="-DWITH_OUR_MALLOC -msse2 -mfpmath=sse" \
    -DENABLE_FLOAT=ON -DENABLE_SSE2=ON -DBUILD_TESTS=OFF
