# What the cross toolchain files share. Each sets ZIP2APNG_TRIPLE (the GNU
# triple of Debian's cross compiler), ZIP2APNG_MULTIARCH (the target's library
# folder name, which for i386 is not the compiler's triple), ZIP2APNG_DEBIAN_ARCH
# and ZIP2APNG_QEMU (the qemu-user program for the target), then includes this.
#
# The compiler is Debian's cross g++ with its own C library; libdeflate, zlib,
# libjpeg-turbo, libpng and GoogleTest come from a sysroot made by unpacking the
# target's Debian packages (tools/cross_test.sh makes it), and everything built
# runs under qemu-user with that sysroot as its root for libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZIP2APNG_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZIP2APNG_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZIP2APNG_MULTIARCH})

if(NOT ZIP2APNG_SYSROOT)
  if(DEFINED ENV{ZIP2APNG_SYSROOT})
    set(ZIP2APNG_SYSROOT $ENV{ZIP2APNG_SYSROOT})
  else()
    set(ZIP2APNG_SYSROOT /opt/zip2apng-sysroots/${ZIP2APNG_DEBIAN_ARCH})
  endif()
endif()
set(ZIP2APNG_SYSROOT ${ZIP2APNG_SYSROOT} CACHE PATH "Unpacked Debian packages of the target")
# try_compile projects read this file again and need the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIP2APNG_SYSROOT)

set(CMAKE_FIND_ROOT_PATH ${ZIP2APNG_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The sysroot holds no C library headers, so its include folders may come before
# the compiler's own; its libraries' own dependencies are found beside them.
set(sysrootLibs ${ZIP2APNG_SYSROOT}/usr/lib/${ZIP2APNG_MULTIARCH})
set(sysrootFlags "-isystem ${ZIP2APNG_SYSROOT}/usr/include/${ZIP2APNG_MULTIARCH} -isystem ${ZIP2APNG_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "${sysrootFlags}")
set(CMAKE_CXX_FLAGS_INIT "${sysrootFlags}")
set(sysrootLinkFlags "-L${sysrootLibs} -Wl,-rpath-link,${sysrootLibs} -Wl,-rpath-link,${ZIP2APNG_SYSROOT}/lib/${ZIP2APNG_MULTIARCH}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${sysrootLinkFlags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${sysrootLinkFlags}")

# pkg-config reads the target's .pc files only, with paths inside the sysroot.
set(ENV{PKG_CONFIG_LIBDIR} "${sysrootLibs}/pkgconfig:${ZIP2APNG_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ZIP2APNG_SYSROOT}")

# ctest, gtest_discover_tests and the tests that start the converter run target
# programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZIP2APNG_QEMU} -L ${ZIP2APNG_SYSROOT})
