# i386 (i686), little-endian, 32-bit size_t and pointers, x87 floating point
# and no SSE2 in the baseline. See debian_cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZIP2APNG_TRIPLE i686-linux-gnu)
set(ZIP2APNG_MULTIARCH i386-linux-gnu)
set(ZIP2APNG_DEBIAN_ARCH i386)
set(ZIP2APNG_QEMU /usr/bin/qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
