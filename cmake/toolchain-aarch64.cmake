# Cross build for arm64 Linux: make arm64, or
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake ...
set(QUILLMARK_CROSS_TRIPLET aarch64-linux-gnu)
set(QUILLMARK_CROSS_PROCESSOR aarch64)
set(QUILLMARK_CROSS_DEB_ARCH arm64)
set(QUILLMARK_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
