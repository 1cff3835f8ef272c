# Third-party libraries. Natively they come from the system (pkg-config); for the
# Windows target FFTW and libsamplerate are cross-built by
# scripts/build-fftw-mingw.sh and scripts/build-samplerate-mingw.sh and found
# through SONDRELL_FFTW_ROOT and SONDRELL_SAMPLERATE_ROOT, and GoogleTest is built from Debian's source copy.
find_package(PkgConfig REQUIRED)

if(WIN32)
  set(SONDRELL_FFTW_ROOT "" CACHE PATH "Prefix of a static single-precision FFTW built for this target")
  find_path(FFTW3F_INCLUDE_DIR fftw3.h PATHS "${SONDRELL_FFTW_ROOT}/include" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(FFTW3F_LIBRARY NAMES fftw3f libfftw3f.a PATHS "${SONDRELL_FFTW_ROOT}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(sondrell_fftw3f INTERFACE)
  target_include_directories(sondrell_fftw3f INTERFACE "${FFTW3F_INCLUDE_DIR}")
  target_link_libraries(sondrell_fftw3f INTERFACE "${FFTW3F_LIBRARY}")
  # libsamplerate likewise, cross-built by scripts/build-samplerate-mingw.sh.
  set(SONDRELL_SAMPLERATE_ROOT "" CACHE PATH "Prefix of a static libsamplerate built for this target")
  find_path(SAMPLERATE_INCLUDE_DIR samplerate.h PATHS "${SONDRELL_SAMPLERATE_ROOT}/include" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(SAMPLERATE_LIBRARY NAMES libsamplerate.a samplerate PATHS "${SONDRELL_SAMPLERATE_ROOT}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(sondrell_samplerate INTERFACE)
  target_include_directories(sondrell_samplerate INTERFACE "${SAMPLERATE_INCLUDE_DIR}")
  target_link_libraries(sondrell_samplerate INTERFACE "${SAMPLERATE_LIBRARY}")
else()
  # FFTW is linked in statically (Debian's archive is position independent),
  # so the module owns a private copy: it can release all of FFTW's memory
  # when it is unloaded without touching another user of a shared libfftw3f.
  pkg_check_modules(FFTW3F REQUIRED fftw3f)
  find_library(FFTW3F_STATIC_LIBRARY NAMES libfftw3f.a HINTS ${FFTW3F_LIBRARY_DIRS} REQUIRED)
  add_library(sondrell_fftw3f INTERFACE)
  target_include_directories(sondrell_fftw3f INTERFACE ${FFTW3F_INCLUDE_DIRS})
  target_link_libraries(sondrell_fftw3f INTERFACE "${FFTW3F_STATIC_LIBRARY}" m)
  # The clean-sound mode's resampler (Debian ships libsamplerate shared only).
  pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
  add_library(sondrell_samplerate INTERFACE)
  target_link_libraries(sondrell_samplerate INTERFACE PkgConfig::SAMPLERATE)
  pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
  pkg_check_modules(SNDFILE IMPORTED_TARGET sndfile)
endif()

if(SONDRELL_TESTS)
  # Natively the installed package; for the Windows target (or where no
  # package is installed) GoogleTest is built from a source copy, Debian's
  # googletest package by default.
  set(SONDRELL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, built when no package is found")
  if(NOT WIN32)
    find_package(GTest QUIET)
  endif()
  if(NOT GTest_FOUND)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${SONDRELL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest 1.11 and later define the GTest:: names themselves.
    foreach(gtestTarget gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${gtestTarget})
        add_library(GTest::${gtestTarget} ALIAS ${gtestTarget})
      endif()
    endforeach()
  endif()
  include(GoogleTest)
endif()
