# s390x (IBM Z), big-endian, 64-bit. See debian_cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZIP2APNG_TRIPLE s390x-linux-gnu)
set(ZIP2APNG_MULTIARCH s390x-linux-gnu)
set(ZIP2APNG_DEBIAN_ARCH s390x)
set(ZIP2APNG_QEMU /usr/bin/qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
