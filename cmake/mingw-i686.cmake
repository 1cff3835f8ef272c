# Cross-compiling the 32-bit Windows module with Debian's MinGW-w64 (i686).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(SONDRELL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
