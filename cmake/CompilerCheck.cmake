# g++ 12 compiles this code without a warning into an agent that frees live objects in its
# coroutines (temporaries in a co_await operand are destroyed twice). Only compilers that ran the
# whole suite clean, sanitizers included, may build it.
set(ZARN_MIN_CLANG 16)
set(ZARN_MIN_GCC 13)
set(_zarn_compiler "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER})")
set(_zarn_use_instead
  "Configure with a supported compiler instead:\n"
  "  cmake --preset dev\n"
  "or\n"
  "  cmake -S . -B build -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19\n"
  "(remove the old build directory first: CMake keeps the compiler it found the first time).")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS ${ZARN_MIN_CLANG})
    message(FATAL_ERROR "Unsupported C++ compiler: ${_zarn_compiler}. Clang ${ZARN_MIN_CLANG} or later "
      "is required.\n" ${_zarn_use_instead})
  endif()
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS ${ZARN_MIN_GCC})
    message(FATAL_ERROR "Unsupported C++ compiler: ${_zarn_compiler}. GCC before ${ZARN_MIN_GCC} "
      "miscompiles C++20 coroutines used by this project.\n" ${_zarn_use_instead})
  endif()
  message(WARNING "Building with ${_zarn_compiler}: the project's tests and sanitizer runs use Clang.")
else()
  message(FATAL_ERROR "Unsupported C++ compiler: ${_zarn_compiler}. This project is tested with Clang "
    "${ZARN_MIN_CLANG} or later.\n" ${_zarn_use_instead})
endif()
