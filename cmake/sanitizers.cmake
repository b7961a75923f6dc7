# Sanitizers for the host side (never the firmware, which is its own CMake
# project): VBOARD_SANITIZE lists them as -fsanitize takes them
# ("address,undefined"); any finding ends the program with an error.
# VBOARD_FUZZ also builds the fuzz targets in tests/fuzz, which need clang's
# libFuzzer; each compiles the code it reaches instrumented for it, the rest of
# the build is not.
set(VBOARD_SANITIZE "" CACHE STRING "sanitizers for the host side, e.g. address,undefined")
option(VBOARD_FUZZ "build the fuzz targets (clang)" OFF)

if(VBOARD_SANITIZE)
  add_compile_options(-fsanitize=${VBOARD_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VBOARD_SANITIZE})
endif()
if(VBOARD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VBOARD_FUZZ needs clang: libFuzzer is clang's")
  endif()
endif()
