# A dry configure of the macos preset on a Linux machine: the machine's clang
# aimed at Darwin, with no SDK and no Apple linker. Nothing built with it can
# link; it shows which branches of the build the macos preset takes and which
# flags each deliverable gets (check.cmake).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 23.4.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(tesk_dry_clang NAMES clang clang-14 REQUIRED)
find_program(tesk_dry_clangxx NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_C_COMPILER ${tesk_dry_clang})
set(CMAKE_CXX_COMPILER ${tesk_dry_clangxx})
set(CMAKE_OBJCXX_COMPILER ${tesk_dry_clangxx})
foreach(lang C CXX OBJCXX)
  set(CMAKE_${lang}_COMPILER_TARGET x86_64-apple-macos11)
endforeach()
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_OBJCXX_FLAGS_INIT "-stdlib=libc++")
# The compiler checks compile only: there is nothing to link against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_INSTALL_NAME_TOOL true)
# Apple's tools that the build runs after linking, named as on a Mac: nothing
# is linked here, so they never run.
set(CMAKE_STRIP strip CACHE FILEPATH "")
set(TESK_DSYMUTIL dsymutil CACHE FILEPATH "")
set(TESK_CODESIGN codesign CACHE FILEPATH "")
