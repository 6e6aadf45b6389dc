# Objective-C++ on a host whose object runtime is GCC's libobjc: clang is the
# compiler that serves it (GCC's own Objective-C++ cannot catch exception
# objects reliably and has no blocks). Included by every folder that compiles
# .mm files, before its targets.
if(NOT CMAKE_OBJCXX_COMPILER)
  find_program(TESK_CLANGXX NAMES clang++ clang++-14 REQUIRED)
  set(CMAKE_OBJCXX_COMPILER ${TESK_CLANGXX})
endif()
enable_language(OBJCXX)

# CMake's Linux platform settings give run paths for C and C++ links only; an
# Objective-C++ link takes the same ones, so that modules find the stand-in.
if(NOT APPLE AND NOT CMAKE_SHARED_LIBRARY_RUNTIME_OBJCXX_FLAG)
  set(CMAKE_SHARED_LIBRARY_RUNTIME_OBJCXX_FLAG "-Wl,-rpath,")
  set(CMAKE_SHARED_LIBRARY_RUNTIME_OBJCXX_FLAG_SEP ":")
endif()
