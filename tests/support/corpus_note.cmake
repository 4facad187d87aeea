# Run by CTest after the tests (CTEST_CUSTOM_POST_TEST, see tests/CMakeLists.txt):
# says why the tests that read the shared corpus do not pass, under CTest's own
# summary, where a skipped test is listed without its reason. Finds the corpus as
# tests/support/shared_data.cpp does.
#   cmake -DSOURCE_DIR=<project root> -P corpus_note.cmake
set(named "$ENV{ZIP2APNG_CORPUS}")
if(NOT named STREQUAL "")
  if(NOT EXISTS "${named}/MANIFEST.sha256")
    message(NOTICE "Note: ZIP2APNG_CORPUS=${named} does not hold the shared corpus "
                   "(no MANIFEST.sha256): the tests that read it fail.")
  endif()
  return()
endif()
cmake_path(SET beside NORMALIZE "${SOURCE_DIR}/../shared/corpus")
if(NOT IS_DIRECTORY "${beside}")
  message(NOTICE "Note: the shared corpus is not in ${beside} and ZIP2APNG_CORPUS "
                 "is not set: the tests that read it skip.")
endif()
