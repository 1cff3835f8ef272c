# Sourced by the scripts that cross-build a dependency of the Windows module
# from Debian's source package (scripts/build-fftw-mingw.sh,
# scripts/build-samplerate-mingw.sh): one function that fetches, configures,
# builds and installs a static library for MinGW-w64, once per build tree.
#
#   mingw_static_library BUILD_DIR NAME PACKAGE LIBRARY [CMAKE_OPTION...]
#
# SONDRELL_MINGW_TARGET (i686, the default, or x86_64) names the target and so
# the toolchain file cmake/mingw-TARGET.cmake.
# NAME is the folder under BUILD_DIR (BUILD_DIR/NAME/install is the prefix),
# PACKAGE the Debian source package (unpacked as PACKAGE-VERSION), LIBRARY the
# file under install/lib whose presence, with a stamp, means the work is done.

mingw_static_library() {
    local build_dir=$1 name=$2 package=$3 library=$4
    shift 4
    local repo root prefix stamp src target=${SONDRELL_MINGW_TARGET:-i686}
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    mkdir -p "$build_dir"
    root=$(cd "$build_dir" && pwd)/$name
    prefix=$root/install
    stamp=$prefix/.built

    if [ -f "$stamp" ] && [ -f "$prefix/lib/$library" ]; then
        return 0
    fi

    mkdir -p "$root/source"
    src=$(find "$root/source" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
    if [ -z "$src" ]; then
        echo "Fetching Debian's $package source into $root/source"
        # apt runs the download as the unprivileged _apt user when it can; the
        # build tree may not be writable for it, which apt only warns about.
        (cd "$root/source" && apt-get source -q "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
        src=$(find "$root/source" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
        if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
            echo "error: 'apt-get source $package' did not unpack a source tree into $root/source" >&2
            echo "       (it needs a deb-src entry and dpkg-dev; scripts/setup.sh provides both)" >&2
            return 1
        fi
    fi

    echo "Cross-building $name for $target Windows (static)"
    rm -rf "$root/build" "$prefix"
    cmake -S "$src" -B "$root/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-$target.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF \
        "$@" \
        > "$root/configure.log" 2>&1 || { cat "$root/configure.log" >&2; return 1; }
    cmake --build "$root/build" -j "$(nproc)" > "$root/build.log" 2>&1 || { tail -n 50 "$root/build.log" >&2; return 1; }
    cmake --install "$root/build" > "$root/install.log" 2>&1 || { cat "$root/install.log" >&2; return 1; }
    touch "$stamp"
    echo "$name installed in $prefix"
}
