# Version (from project()), build label and build number from git, and the control-plane URL
# built in; delivered to the code through the generated common/build_info.hpp. A new commit or a
# switched branch reconfigures (below), so a build always names the commit it was built from.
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

# The files git moves when HEAD does: HEAD itself, the branch it names and packed-refs.
execute_process(COMMAND git rev-parse --git-path HEAD --git-path packed-refs
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  OUTPUT_VARIABLE zarn_git_files OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git symbolic-ref -q HEAD
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  OUTPUT_VARIABLE zarn_git_branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(zarn_git_branch)
  execute_process(COMMAND git rev-parse --git-path ${zarn_git_branch}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    OUTPUT_VARIABLE zarn_git_branch_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(APPEND zarn_git_files "\n${zarn_git_branch_file}")
endif()
string(REPLACE "\n" ";" zarn_git_files "${zarn_git_files}")
foreach(file IN LISTS zarn_git_files)
  get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(EXISTS "${file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endif()
endforeach()
