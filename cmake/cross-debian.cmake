# The part of a cross build for Debian's cross compilers that is the same for
# every target, included by the toolchain files beside it, which set
# QUILLMARK_CROSS_TRIPLET, QUILLMARK_CROSS_PROCESSOR, QUILLMARK_CROSS_DEB_ARCH
# and QUILLMARK_CROSS_QEMU first.
#
# The libraries are the target architecture's Debian packages, installed
# beside the native ones (multiarch: scripts/install-deps arm64 or s390x), so
# the headers are the shared /usr/include and the libraries and their
# pkg-config and CMake files are below /usr/lib/<triplet>. The test binaries
# run under qemu-user, which finds the target's loader and libraries at the
# paths they have on a machine of that architecture.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QUILLMARK_CROSS_PROCESSOR})
set(CMAKE_CXX_COMPILER ${QUILLMARK_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUILLMARK_CROSS_TRIPLET})

# pkg-config (RE2) must see the target's .pc files, not the native ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QUILLMARK_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest and gtest_discover_tests run the test binary through this.
find_program(QUILLMARK_QEMU ${QUILLMARK_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMARK_QEMU})

# The Debian package is one of the target architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUILLMARK_CROSS_DEB_ARCH})
