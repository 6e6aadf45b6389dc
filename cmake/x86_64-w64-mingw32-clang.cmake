# Windows x86-64 with clang and lld, the compilers of the windows-arm64 build,
# aimed where Debian has a MinGW-w64 C runtime: tesk-db-retire and every test
# program its tests start link here as they must on Windows on ARM64, where
# clang is the only MinGW compiler (MSYS2's CLANGARM64). Debian's runtime is
# the one that MinGW-w64 gcc (posix thread model) uses; clang 14 does not find
# gcc's folder by itself, so its libraries and C++ headers are named here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-windres llvm-windres-14 REQUIRED)
find_program(CMAKE_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

execute_process(COMMAND x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name
    OUTPUT_VARIABLE tesk_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tesk_gcc_status)
if(NOT tesk_gcc_status EQUAL 0)
  message(FATAL_ERROR "x86_64-w64-mingw32-gcc-posix is missing (scripts/install-deps)")
endif()
get_filename_component(tesk_gcc_dir ${tesk_libgcc} DIRECTORY)
set(tesk_cxx_headers "-isystem ${tesk_gcc_dir}/include/c++ -isystem ${tesk_gcc_dir}/include/c++/x86_64-w64-mingw32")
set(CMAKE_CXX_FLAGS_INIT "${tesk_cxx_headers}")
set(CMAKE_RC_FLAGS_INIT "--target=x86_64-w64-mingw32 -I/usr/x86_64-w64-mingw32/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -static -L${tesk_gcc_dir}")
# libstdc++ of the posix thread model calls winpthreads.
set(CMAKE_CXX_STANDARD_LIBRARIES "-lpthread" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
