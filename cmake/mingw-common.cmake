# What both MinGW-w64 toolchain files share (mingw-i686.cmake, the 32-bit
# module; mingw-x86_64.cmake, the 64-bit plug-ins): SONDRELL_MINGW_TRIPLE
# names the target.
#
# The -posix compiler variants are used: the -win32 ones lack std::thread and
# std::mutex, which GoogleTest needs. Programs and tests run under Wine, so
# CTest and gtest_discover_tests can execute them on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${SONDRELL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SONDRELL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SONDRELL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SONDRELL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${SONDRELL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${SONDRELL_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${SONDRELL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Through scripts/wine-run.sh, which runs a program once more when Wine itself
# crashes at its exit (see there).
find_program(SONDRELL_WINE wine)
if(SONDRELL_WINE)
  get_filename_component(SONDRELL_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SONDRELL_WINE_RUN})
endif()
