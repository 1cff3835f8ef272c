#!/usr/bin/env bash
# Installs what is missing on Debian 12 (bookworm), and only that: with
# everything in place it changes nothing and takes a fraction of a second.
#   scripts/setup.sh          everything: building, the tests (native, sanitizers,
#                             the Windows DLL under Wine), benchmarks, docs
#   scripts/setup.sh --run    only what building and running the module and the
#                             sondrell command need (./run)
#
# For the tests it also needs the i386 architecture (for wine32) and a deb-src
# entry for Debian's archive (scripts/build-fftw-mingw.sh fetches the fftw3
# source package); both are added when absent, followed by one apt-get update.
# Runs as root, or through sudo when that is available.
#
# SONDRELL_SKIP_SETUP=1 skips every check (for machines set up by hand).
set -euo pipefail

# Building and running.
run_packages=(
    cmake ninja-build g++ pkg-config
    libfftw3-dev libpugixml-dev libsndfile1-dev libsamplerate0-dev
    lv2-dev
)

# Testing and developing, on top of the above (one package or group a line).
test_packages=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libsoxr-dev libspeexdsp-dev
    g++-mingw-w64-i686
    # The 64-bit Windows plug-ins (build/win64) and their tests under 64-bit Wine.
    g++-mingw-w64-x86-64-posix wine64
    clang libclang-rt-14-dev
    xvfb xauth imagemagick dpkg-dev
    # xwininfo: where a host put the LV2 window, xdotool: a click in it
    # (tests/lv2/jalv-window.sh).
    x11-utils xdotool
    wine wine32:i386
    sox
    # The voice tests' speech (tests/voice).
    espeak-ng
    # The LV2 plug-in's tests (wrappers/lv2, tests/lv2): LV2 tools and hosts.
    lilv-utils sordi jalv jackd2 libjack-jackd2-dev
    pipewire-bin libpipewire-0.3-modules libspa-0.2-modules
    # The VST3 and CLAP plug-ins and the JACK application (wrappers/dpf):
    # the DISTRHO Plugin Framework's sources (patched by the configure step
    # with patch, wrappers/dpf/patches), and OpenGL and X11 for their window.
    dpf-source patch libgl-dev libx11-dev libxext-dev libgl1-mesa-dri
    # sondrell-mic, the PipeWire virtual microphone (wrappers/pipewire).
    libpipewire-0.3-dev
    # The Python module (python/) and its tests. python3-torch is large
    # (about 600 MB installed with what it needs) and only its transforms'
    # tests use it; they are skipped without it.
    python3-dev pybind11-dev python3-numpy python3-soundfile python3-pytest
    python3-dask python3-distributed python3-torch
    # The corpus runs' progress bar on a terminal (a plain line without it).
    python3-tqdm
    # For the README's pip install into a virtual environment.
    python3-venv python3-setuptools python3-wheel
)

run_only=0
case "${1:-}" in
    --run) run_only=1 ;;
    "") ;;
    *) echo "usage: scripts/setup.sh [--run]" >&2; exit 2 ;;
esac
packages=("${run_packages[@]}")
if [ "$run_only" = 0 ]; then
    packages+=("${test_packages[@]}")
fi

deb_src_file=/etc/apt/sources.list.d/sondrell-deb-src.sources
deb_src_list=/etc/apt/sources.list.d/sondrell-deb-src.list

if [ "${SONDRELL_SKIP_SETUP:-0}" = 1 ]; then
    exit 0
fi

not_debian() {
    cat >&2 <<EOF
scripts/setup.sh: this machine is not Debian ($1).
The build is set up for Debian 12 (bookworm). Elsewhere, install by hand:
  - CMake >= 3.20, Ninja, a C++17 compiler, pkg-config
  - FFTW 3 (single precision, fftw3f), pugixml, libsndfile (development files)
  - GoogleTest and GoogleMock, including their source tree in /usr/src/googletest
    (the Windows build compiles it), Google Benchmark
  - MinGW-w64 for i686 and x86_64 with the -posix thread model (i686-w64-mingw32-g++-posix,
    x86_64-w64-mingw32-g++-posix)
  - clang with its compiler-rt runtime, Xvfb
  - Wine able to run 32-bit and 64-bit programs (wine, wineserver)
  - for the LV2 plug-in and its tests: the LV2 SDK, lilv's tools (lv2info,
    lv2apply, lv2bench), sord_validate, jalv, jackd2 and JACK's headers,
    PipeWire (daemon, pw-cli, the filter-chain module)
  - for the VST3/CLAP plug-ins: the DISTRHO Plugin Framework (DPF 1.6) in /usr/share/dpf,
    OpenGL and X11 development files
  - FFTW's source tree for the Windows cross-build: scripts/build-fftw-mingw.sh
    fetches it with 'apt-get source fftw3'; elsewhere unpack fftw-3.3.10 into
    BUILD_DIR/fftw/source/fftw3-3.3.10 before running it.
(./run needs only the first two lines.) Then run again with SONDRELL_SKIP_SETUP=1.
EOF
    exit 1
}

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1 || [ ! -r /etc/debian_version ]; then
    not_debian "no apt-get/dpkg"
fi
. /etc/os-release
if [ "${ID:-}" != debian ]; then
    not_debian "ID=${ID:-unknown}"
fi
if [ "${VERSION_ID:-}" != 12 ]; then
    echo "scripts/setup.sh: warning: Debian ${VERSION_ID:-unknown}, not 12 (bookworm); package names may differ" >&2
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

has_deb_src() {
    grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
    grep -Eqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources
}

# Source indexes that apt-get update has fetched (there are none before the
# first update after adding a deb-src entry).
has_source_index() {
    compgen -G '/var/lib/apt/lists/*_source_Sources*' >/dev/null
}

missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
need_i386=0
need_deb_src=0
need_update=0
if [ "$run_only" = 0 ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
    has_deb_src || need_deb_src=1
    if [ "$need_i386" = 1 ] || [ "$need_deb_src" = 1 ] || ! has_source_index; then
        need_update=1
    fi
elif [ ${#missing[@]} -gt 0 ]; then
    need_update=1
fi

if [ ${#missing[@]} -eq 0 ] && [ "$need_update" = 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "scripts/setup.sh: must run as root (or with sudo available) to set up apt and install: ${missing[*]:-nothing}" >&2
        exit 1
    fi
fi
root() { "${as_root[@]}" "$@"; }

if [ "$need_i386" = 1 ]; then
    echo "Enabling the i386 architecture (for wine32)"
    root dpkg --add-architecture i386
fi

if [ "$need_deb_src" = 1 ]; then
    # A deb-src twin of the machine's Debian archive entries.
    if [ -r /etc/apt/sources.list.d/debian.sources ]; then
        echo "Adding $deb_src_file"
        sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | root tee "$deb_src_file" >/dev/null
    elif grep -Eqs '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
        echo "Adding $deb_src_list"
        sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list | root tee "$deb_src_list" >/dev/null
    else
        echo "scripts/setup.sh: found no Debian archive entry in /etc/apt/sources.list or" >&2
        echo "/etc/apt/sources.list.d/debian.sources to copy as a deb-src entry; add one by hand" >&2
        exit 1
    fi
fi

export DEBIAN_FRONTEND=noninteractive
echo "Updating apt's package indexes"
root apt-get update -q
# Refresh the list after the update: the i386 packages only become known now.
missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    # jackd2 asks whether to allow real-time priority; the tests run jackd
    # without it, so answer no instead of stopping at the question.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | root debconf-set-selections
    echo "Installing: ${missing[*]}"
    root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
