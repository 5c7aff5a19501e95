# Cross build for 64-bit Windows with MinGW-w64: make windows, or
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake ...
#
# The compiler is Debian's g++ for x86_64-w64-mingw32 in its POSIX-threads
# flavour (std::thread); the program and the tests are linked statically,
# so that an .exe needs no DLL of the toolchain beside it, and run under
# Wine (wine64), which finds the system's own DLLs in its prefix. The host's
# libraries are never looked at: GoogleTest is built from its sources for
# the target (CMakeLists.txt), RE2 has no build for Windows here, and the
# header-only JSON library is taken from a directory of its own.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLMARK_CROSS_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLMARK_CROSS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMARK_CROSS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMARK_CROSS_TRIPLET}-windres)

# Only the toolchain's own headers and libraries: nothing of the host's
# /usr/include or /usr/lib, which a package's CMake file would otherwise add.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMARK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QUILLMARK_CROSS_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Every program of the build is one .exe with the C and C++ libraries in it.
# The hardening flags of CMakeLists.txt (stack protector, _FORTIFY_SOURCE)
# need libssp, which the driver links when the flag is given at link time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -fstack-protector-strong")

# ctest and gtest_discover_tests run the test binary through Wine; its
# messages about itself (fixme:, err:) are kept off the tests' output.
find_program(QUILLMARK_WINE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${QUILLMARK_WINE})
