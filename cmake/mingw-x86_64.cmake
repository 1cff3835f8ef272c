# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (x86_64): the
# VST3 and CLAP plug-ins (wrappers/dpf), run under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(SONDRELL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
