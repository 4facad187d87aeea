# arm64 (aarch64), little-endian, 64-bit. See debian_cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZIP2APNG_TRIPLE aarch64-linux-gnu)
set(ZIP2APNG_MULTIARCH aarch64-linux-gnu)
set(ZIP2APNG_DEBIAN_ARCH arm64)
set(ZIP2APNG_QEMU /usr/bin/qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
