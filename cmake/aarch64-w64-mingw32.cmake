# Windows on ARM64 with clang and lld from Debian's packages. Debian ships no
# aarch64 MinGW C runtime, so programs built here must not need one: they are
# compiled against MinGW-w64's own headers (mingw-w64-common), enter at an entry
# point of their own and link import libraries made with llvm-dlltool.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-mingw32)
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
# Version blocks: LLVM's windres, preprocessing with the same MinGW-w64 headers.
find_program(CMAKE_RC_COMPILER NAMES llvm-windres llvm-windres-14 REQUIRED)
# Debug information into its own file (cmake/TeskDeliverables.cmake).
find_program(CMAKE_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

set(tesk_mingw_headers /usr/share/mingw-w64/include)
set(CMAKE_C_FLAGS_INIT "-isystem ${tesk_mingw_headers}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${tesk_mingw_headers}")
set(CMAKE_RC_FLAGS_INIT "--target=aarch64-w64-mingw32 -I${tesk_mingw_headers}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
# No default libraries: there are none for this target on this machine.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)

set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
