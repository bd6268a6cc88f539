# Version (from project()), build label and build number fixed at configure time from git, and the
# control-plane URL built in; delivered to the code through the generated common/build_info.hpp.
set(ZARN_VERSION "${PROJECT_VERSION}")
execute_process(COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  OUTPUT_VARIABLE ZARN_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git rev-list --count HEAD
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  OUTPUT_VARIABLE ZARN_BUILD_NUMBER OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ZARN_COMMIT)
  set(ZARN_COMMIT "000000000000")
endif()
if(NOT ZARN_BUILD_NUMBER)
  set(ZARN_BUILD_NUMBER 0)
endif()
string(SUBSTRING "${ZARN_COMMIT}" 0 12 ZARN_SHORT_COMMIT)
set(ZARN_BUILD_LABEL "v${ZARN_VERSION} ${ZARN_SHORT_COMMIT}")
set(ZARN_DEFAULT_SERVER_URL "https://control.zarnsupport.com" CACHE STRING
  "Control-plane URL used when neither the command line, the environment nor a staged enrollment gives one")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/common/build_info.hpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/common/build_info.hpp @ONLY)
