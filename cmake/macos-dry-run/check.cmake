# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P check.cmake
#
# Configures the repository with the macos preset's cache variables and the
# dry toolchain beside this file, then checks what the macOS build would do:
# no tests, no Node and no compat/; the tools x86-64 for macOS 11, the
# supervisor for 13.4 and linkable with an SDK that lacks
# proc_signal_with_audittoken; the addons arm64 bundles on Foundation and
# AppKit whose napi_* come from the host process.
cmake_minimum_required(VERSION 3.25)

# The preset's own cache variables, so that the check follows the preset;
# they go through an initial cache file, as their values may be lists.
file(READ ${SOURCE_DIR}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
set(definitions "")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  if(NOT name STREQUAL "macos")
    continue()
  endif()
  string(JSON variables GET "${presets}" configurePresets ${i} cacheVariables)
  string(JSON variable_count LENGTH "${variables}")
  math(EXPR variable_last "${variable_count} - 1")
  foreach(j RANGE ${variable_last})
    string(JSON key MEMBER "${variables}" ${j})
    string(JSON value GET "${variables}" ${key})
    string(APPEND definitions "set(${key} [==[${value}]==] CACHE STRING \"\")\n")
  endforeach()
endforeach()
if(NOT definitions)
  message(FATAL_ERROR "no macos preset with cache variables in CMakePresets.json")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}-preset.cmake "${definitions}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G "Unix Makefiles"
            --toolchain ${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake -C ${WORK_DIR}-preset.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the macos configure failed:\n${output}")
endif()

function(fail what)
  set_property(GLOBAL APPEND PROPERTY tesk_failures "${what}")
endfunction()

function(expect_part text part what)
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    fail("${what}")
  endif()
endfunction()

function(refuse_match text pattern what)
  if(text MATCHES "${pattern}")
    fail("${what}")
  endif()
endfunction()

function(expect_equal actual wanted what)
  if(NOT actual STREQUAL wanted)
    fail("${what}")
  endif()
endfunction()

function(read_build_file path out)
  set(text "")
  if(EXISTS ${path})
    file(READ ${path} text)
  else()
    fail("${path} is missing")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The last -mmacosx-version-min of a command line is the one the compiler uses.
function(last_version text out)
  string(REGEX MATCHALL "-mmacosx-version-min=[0-9.]+" versions "${text}")
  list(POP_BACK versions version)
  string(REPLACE "-mmacosx-version-min=" "" version "${version}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

file(READ ${WORK_DIR}/CMakeCache.txt cache)
refuse_match("${cache}" "\nTESK_NODE:" "Node was looked for")
file(GLOB_RECURSE test_files ${WORK_DIR}/CTestTestfile.cmake)
foreach(test_file IN LISTS test_files)
  file(READ ${test_file} text)
  refuse_match("${text}" "add_test\\(" "a test is registered in ${test_file}")
endforeach()
file(GLOB_RECURSE link_files ${WORK_DIR}/*/link.txt)
foreach(link_file IN LISTS link_files)
  file(READ ${link_file} text)
  refuse_match("${text}" "compat|BlocksRuntime|libobjc" "${link_file} links compat's stand-ins")
endforeach()

foreach(addon tesk_shipit_scheduling tesk_menu_dead_key)
  set(dir ${WORK_DIR}/addons/CMakeFiles/${addon}.dir)
  read_build_file(${dir}/link.txt link)
  read_build_file(${dir}/flags.make flags)
  foreach(part "-arch arm64" "-bundle" "-undefined dynamic_lookup" "-framework Foundation"
               "-framework AppKit" "bin/${addon}.node")
    expect_part("${link}" "${part}" "${addon} is linked without ${part}")
  endforeach()
  foreach(part "-fobjc-exceptions" "-fno-objc-arc")
    expect_part("${flags}" "${part}" "${addon} is compiled without ${part}")
  endforeach()
  refuse_match("${link}" "nodelete" "${addon} relies on the linker to stay loaded")
  last_version("${link}" version)
  expect_equal("${version}" 11.0 "${addon} is built for macOS ${version}, not 11.0")
endforeach()

foreach(tool tesk-provider-exec tesk-socket-owner tesk-process-footprint tesk-keyboard-layout)
  file(GLOB dir ${WORK_DIR}/*/CMakeFiles/${tool}.dir)
  if(NOT dir)
    fail("${tool} is not built")
    continue()
  endif()
  read_build_file(${dir}/link.txt link)
  read_build_file(${dir}/flags.make flags)
  expect_part("${link}" "-arch x86_64" "${tool} is not linked for x86-64")
  set(wanted 11.0)
  if(tool STREQUAL "tesk-provider-exec")
    set(wanted 13.4)
    expect_part("${link}" "-Wl,-U,_proc_signal_with_audittoken"
        "${tool} needs proc_signal_with_audittoken in the SDK")
    read_build_file(${WORK_DIR}/provider-exec/CMakeFiles/provider_exec_core.dir/flags.make core_flags)
    last_version("${core_flags}" version)
    expect_equal("${version}" ${wanted} "the supervisor's core is compiled for macOS ${version}")
    expect_part("${core_flags}" "-Wno-unguarded-availability-new"
        "the supervisor's null-tested weak import fails with an SDK that marks it")
  endif()
  last_version("${link}" version)
  expect_equal("${version}" ${wanted} "${tool} is linked for macOS ${version}, not ${wanted}")
  last_version("${flags}" version)
  expect_equal("${version}" ${wanted} "${tool} is compiled for macOS ${version}, not ${wanted}")
endforeach()

get_property(failures GLOBAL PROPERTY tesk_failures)
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the macos build is not as delivered:\n  ${text}")
endif()
message(STATUS "macos preset: tools x86-64 (macOS 11, supervisor 13.4), addons arm64 bundles, no tests, no Node")
