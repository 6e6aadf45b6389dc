# Shared build settings and the functions that every component uses to declare
# its programs, unit tests, black-box tests and fuzz targets.

# TESK_COMPAT: the macOS programs are built against compat/ instead of the SDK.
if(APPLE OR WIN32)
  set(TESK_COMPAT OFF)
else()
  set(TESK_COMPAT ON)
endif()

set(TESK_WARNINGS -Wall -Wextra -Werror)
set(TESK_SANITIZER_FLAGS)
if(TESK_SANITIZE)
  set(TESK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${TESK_SANITIZER_FLAGS})
  add_link_options(${TESK_SANITIZER_FLAGS})
endif()
add_compile_options(${TESK_WARNINGS})
# The POSIX side's one retry after EINTR (posix/retry_eintr.h), for every
# program, compat library and test program there.
if(NOT WIN32)
  include_directories(${CMAKE_SOURCE_DIR}/posix)
endif()
# MinGW programs start at wmain, with the command line as UTF-16, whether gcc
# or clang builds them.
if(WIN32 AND NOT MSVC)
  add_link_options(-municode)
endif()

# Node runs the black-box tests; a build without tests needs no Node.
if(TESK_TESTS)
  find_program(TESK_NODE node REQUIRED)
endif()

# The unit tests need GoogleTest (Debian's libgtest-dev); with tests on, a
# machine without it stops here rather than building a suite without them.
if(TESK_TESTS AND NOT WIN32)
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest not found: install libgtest-dev "
        "(scripts/install-deps), or configure with -DTESK_TESTS=OFF")
  endif()
  include(GoogleTest)
endif()

# tesk_room(<variable>): the room (top folder: launcher, compat, ...) that the
# current CMakeLists.txt belongs to, the label of every test declared there, so
# that `ctest -L <room>` runs one room's tests.
function(tesk_room variable)
  file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(where MATCHES "^tests/support")
    set(room tests/support)
  else()
    string(REGEX REPLACE "/.*" "" room "${where}")
  endif()
  set(${variable} ${room} PARENT_SCOPE)
endfunction()

# tesk_program(<target>): settings of every shipped program: no exceptions, no RTTI.
function(tesk_program target)
  target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()

# tesk_core_library(<name> SOURCES ... [COMPAT <library> ...]): the logic of a
# macOS program as a static library that the program and its tests share. On
# hosts without the macOS interfaces it links the compat libraries that serve
# them: the live ones for the program, their _testing variants (test controls)
# for unit tests and test builds, which never reach bin/.
function(tesk_core_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;COMPAT" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  tesk_program(${name})
  if(TESK_COMPAT)
    target_link_libraries(${name} PUBLIC ${arg_COMPAT})
  endif()
endfunction()

# tesk_test_executable(<target>): test programs and fixtures live apart from bin/.
function(tesk_test_executable target)
  set_target_properties(${target} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
endfunction()

# tesk_add_gtest(<name> SOURCES ... [LIBS ...]): a GoogleTest executable whose
# cases are registered with CTest one by one.
function(tesk_add_gtest name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  if(WIN32 OR NOT TESK_TESTS)
    return()
  endif()
  tesk_room(room)
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gtest_main)
  tesk_test_executable(${name})
  gtest_discover_tests(${name} TEST_PREFIX "${TESK_TEST_PREFIX}${name}."
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "TESK_BUILD_DIR=${CMAKE_BINARY_DIR}" LABELS ${room})
endfunction()

# tesk_add_node_tests(<dir> [PID_NAMESPACE] [ENVIRONMENT k=v ...] [PROPERTIES ...]):
# every <dir>/*.test.mjs becomes one CTest test run by node --test. With
# PID_NAMESPACE each runs in a private pid namespace whose init reaps orphans at
# once, as launchd does (scripts/in-pid-namespace). A Windows build made on
# Linux registers each file a second time, as <prefix>native/<folder>/<file>
# with the label windows-native: run by Node for Windows under Wine
# (scripts/windows-node-test), it takes the tests' Windows branches, as a
# Windows runner does.
function(tesk_add_node_tests dir)
  cmake_parse_arguments(arg "PID_NAMESPACE" "" "ENVIRONMENT;PROPERTIES" ${ARGN})
  if(NOT TESK_TESTS)
    return()
  endif()
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.test.mjs)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  tesk_room(room)
  set(runner)
  if(arg_PID_NAMESPACE AND TARGET tesk-test-reaper)
    set(runner ${CMAKE_SOURCE_DIR}/scripts/in-pid-namespace $<TARGET_FILE:tesk-test-reaper>)
  endif()
  foreach(file IN LISTS files)
    get_filename_component(base ${file} NAME_WE)
    set(test_name "${TESK_TEST_PREFIX}${folder}/${base}")
    add_test(NAME ${test_name}
        COMMAND ${runner} ${TESK_NODE} --test --test-reporter=spec ${file}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${test_name} PROPERTIES
        ENVIRONMENT "TESK_BUILD_DIR=${CMAKE_BINARY_DIR};TESK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TESK_PRESET_SYSTEM=${CMAKE_SYSTEM_NAME};${arg_ENVIRONMENT}"
        LABELS ${room} TIMEOUT 600 ${arg_PROPERTIES})
    if(WIN32 AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
      set(native_name "${TESK_TEST_PREFIX}native/${folder}/${base}")
      add_test(NAME ${native_name}
          COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows-node-test ${file}
          WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      set_tests_properties(${native_name} PROPERTIES
          ENVIRONMENT "TESK_BUILD_DIR=${CMAKE_BINARY_DIR};TESK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TESK_PRESET_SYSTEM=${CMAKE_SYSTEM_NAME};${arg_ENVIRONMENT}"
          LABELS "${room};windows-native" TIMEOUT 600 ${arg_PROPERTIES})
    endif()
  endforeach()
endfunction()

# tesk_add_fuzzer(<name> SOURCES ... [LIBS ...]): a libFuzzer target, built when
# TESK_FUZZ is on. CTest replays its seed corpus (fuzz/corpus/<name>) and a short
# bounded run; `make fuzz` runs it longer.
function(tesk_add_fuzzer name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TESK_FUZZ)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz/work/${name})
  add_test(NAME "${TESK_TEST_PREFIX}fuzz/${name}"
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              ${CMAKE_SOURCE_DIR}/scripts/run-fuzzer $<TARGET_FILE:${name}> ${corpus} ${work} 20000)
  tesk_room(room)
  set_tests_properties("${TESK_TEST_PREFIX}fuzz/${name}" PROPERTIES LABELS "${room};fuzz")
endfunction()

# tesk_windows_entry(<target> <entry>): a Windows program that links no C
# runtime, enters at <entry> and ends with ExitProcess. With TESK_COVERAGE (the
# build of scripts/coverage-windows) it is built with gcov's counters instead
# and links the C runtime, which the counters need, entering through
# tests/support/win/coverage_entry.cpp.
function(tesk_windows_entry target entry)
  if(TESK_COVERAGE)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/win/coverage_entry.cpp)
    target_compile_definitions(${target} PRIVATE TESK_COVERAGE TESK_COVERAGE_ENTRY=${entry})
    target_compile_options(${target} PRIVATE --coverage -O0)
    target_link_options(${target} PRIVATE -municode --coverage -Wl,--subsystem,console)
  else()
    target_link_options(${target} PRIVATE
        -nostdlib -nostartfiles -Wl,--entry=${entry} -Wl,--subsystem,console)
  endif()
endfunction()
