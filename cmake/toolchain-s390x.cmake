# Cross build for s390x Linux, a big-endian machine: make s390x, or
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake ...
set(QUILLMARK_CROSS_TRIPLET s390x-linux-gnu)
set(QUILLMARK_CROSS_PROCESSOR s390x)
set(QUILLMARK_CROSS_DEB_ARCH s390x)
set(QUILLMARK_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
