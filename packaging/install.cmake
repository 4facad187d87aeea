# Installation: the zip2apng and frames2apng commands with their manual pages, and the APNG writer
# with the picture model it takes, as a CMake package (find_package(zip2apng),
# targets zip2apng::apng_writer, zip2apng::image, zip2apng::base) and a pkg-config file.
#
# The libraries go in a directory of their own under the library directory. The
# public headers keep their folders of the source tree under include/zip2apng,
# and the include path is include/ itself, so a program writes
#   #include <zip2apng/apng_writer/apng_writer.h>
# and no folder of a generic name (base/, image/) is on its include path. The
# installed headers include one another by paths relative to themselves
# ("../base/error.h"), which find the same files in the source tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Shared libraries go where the loader looks for them.
if(ZIP2APNG_SHARED_LIBS)
  set(ZIP2APNG_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(ZIP2APNG_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/zip2apng)
endif()
set(ZIP2APNG_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zip2apng)
set(ZIP2APNG_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zip2apng)
set(ZIP2APNG_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# The commands and their manual pages.
install(TARGETS zip2apng frames2apng RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${ZIP2APNG_PACKAGING_DIR}/zip2apng.1 ${ZIP2APNG_PACKAGING_DIR}/frames2apng.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# The writer's manual pages, for C++ and for C.
install(FILES ${ZIP2APNG_PACKAGING_DIR}/zip2apng_writer.3 ${ZIP2APNG_PACKAGING_DIR}/zip2apng_c.3
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)

# The writer and everything its public headers name.
set(ZIP2APNG_WRITER_TARGETS zip2apng_base zip2apng_image zip2apng_apng_writer zip2apng_c)
install(TARGETS ${ZIP2APNG_WRITER_TARGETS}
        EXPORT zip2apngTargets
        ARCHIVE DESTINATION ${ZIP2APNG_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${ZIP2APNG_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
          ${PROJECT_SOURCE_DIR}/apng_writer/animation.h
          ${PROJECT_SOURCE_DIR}/apng_writer/apng_writer.h
          ${PROJECT_SOURCE_DIR}/apng_writer/frame_encoder.h
          ${PROJECT_SOURCE_DIR}/apng_writer/levels.h
          ${PROJECT_SOURCE_DIR}/apng_writer/sinks.h
        DESTINATION ${ZIP2APNG_INSTALL_INCLUDEDIR}/apng_writer COMPONENT development)
install(FILES
          ${PROJECT_SOURCE_DIR}/base/error.h
          ${PROJECT_SOURCE_DIR}/base/byte_buffer.h
          ${PROJECT_SOURCE_DIR}/base/keyed_table.h
          ${PROJECT_SOURCE_DIR}/base/byte_sink.h
          ${PROJECT_SOURCE_DIR}/base/buffer_sink.h
          ${PROJECT_SOURCE_DIR}/base/file_sink.h
        DESTINATION ${ZIP2APNG_INSTALL_INCLUDEDIR}/base COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/image/picture.h
        DESTINATION ${ZIP2APNG_INSTALL_INCLUDEDIR}/image COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/c_api/zip2apng.h
        DESTINATION ${ZIP2APNG_INSTALL_INCLUDEDIR}/c_api COMPONENT development)

# The CMake package. The writer links libdeflate privately, which a static
# library still hands on: the package config finds its header and library
# again itself, as Debian's libdeflate-dev ships no CMake package and
# pkg-config need not be installed.
install(EXPORT zip2apngTargets
        NAMESPACE zip2apng::
        DESTINATION ${ZIP2APNG_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(
  ${ZIP2APNG_PACKAGING_DIR}/zip2apngConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/zip2apngConfig.cmake
  INSTALL_DESTINATION ${ZIP2APNG_INSTALL_CMAKEDIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/packaging/zip2apngConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
          ${PROJECT_BINARY_DIR}/packaging/zip2apngConfig.cmake
          ${PROJECT_BINARY_DIR}/packaging/zip2apngConfigVersion.cmake
        DESTINATION ${ZIP2APNG_INSTALL_CMAKEDIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so that
# `cmake --install --prefix P` gives a working file at any P.
set(ZIP2APNG_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${ZIP2APNG_PKGCONFIG_DIR})
  set(ZIP2APNG_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH ZIP2APNG_PC_UP /${ZIP2APNG_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" ZIP2APNG_PC_UP "${ZIP2APNG_PC_UP}")
  set(ZIP2APNG_PC_PREFIX "\${pcfiledir}/${ZIP2APNG_PC_UP}")
endif()
# A directory as the pkg-config file names it: as given when absolute, else
# below ${prefix}.
function(zip2apng_pc_dir out dir)
  if(IS_ABSOLUTE ${dir})
    set(${out} ${dir} PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
zip2apng_pc_dir(ZIP2APNG_PC_LIBDIR ${ZIP2APNG_INSTALL_LIBDIR})
# The include path is the include directory itself: programs include
# <zip2apng/apng_writer/apng_writer.h>.
zip2apng_pc_dir(ZIP2APNG_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
# zip2apng for C++ programs, zip2apng-c for C programs (the C interface).
foreach(pc IN ITEMS zip2apng zip2apng-c)
  configure_file(${ZIP2APNG_PACKAGING_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/packaging/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${pc}.pc
          DESTINATION ${ZIP2APNG_PKGCONFIG_DIR} COMPONENT development)
endforeach()
