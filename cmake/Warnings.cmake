# Applied to every target of ours through zarn_target_defaults().
function(zarn_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
  # Clang checks the lock annotations of common/mutex.hpp.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(ZARN_WERROR)
    # An implicit copy of a type that frees something in its destructor frees it twice, or early.
    target_compile_options(${target} PRIVATE -Werror -Wdeprecated-copy -Wdeprecated-copy-dtor)
  endif()
endfunction()

if(ZARN_SANITIZE STREQUAL "thread")
  # -O1 keeps the instrumented tests fast enough for CI and the stacks still readable.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
elseif(ZARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZARN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# zarn_add_library(name SOURCES... [DEPS ...] [SYSTEM_DEPS ...] [PRIVATE_DEPS ...]) builds src/<module>
# as one static library. DEPS and SYSTEM_DEPS are what its headers need, so they reach every
# dependent; PRIVATE_DEPS only its sources need: their include paths and flags stay with the library
# (a static library still passes them on to the final link).
function(zarn_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SYSTEM_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zarn_target_defaults(${name})
endfunction()
