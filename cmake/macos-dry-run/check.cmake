# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P check.cmake
#
# Configures the repository with the macos preset's cache variables and the
# dry toolchain beside this file, then checks what the macOS build would do:
# no tests, no Node and no compat/; the tools x86-64 for macOS 11, the
# supervisor for 13.4 and linkable with an SDK that lacks
# proc_signal_with_audittoken; the addons arm64 bundles on Foundation and
# AppKit whose napi_* come from the host process; every deliverable stamped
# with the release number from VERSION in its __TEXT,__info_plist section,
# its debug information moved to a dSYM and the image stripped (arm64 images
# signed ad hoc again), and installed into the layout of its architecture
# and nothing else.
cmake_minimum_required(VERSION 3.25)

# The preset's own cache variables, so that the check follows the preset.
include(${CMAKE_CURRENT_LIST_DIR}/../macos-preset.cmake)
tesk_macos_preset_cache(${SOURCE_DIR} definitions)

file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}-preset.cmake "${definitions}")
# CMake asks sw_vers for the running macOS and gives images an rpath only
# from 10.5 on: a stand-in answers as a runner of today would.
file(WRITE ${WORK_DIR}-bin/sw_vers "#!/bin/sh\necho 15.5\n")
file(CHMOD ${WORK_DIR}-bin/sw_vers PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK_DIR}-bin:$ENV{PATH}"
            ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G "Unix Makefiles"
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
  refuse_match("${link}" "rpath" "${addon} is linked with an rpath")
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
  refuse_match("${link}" "rpath" "${tool} is linked with an rpath")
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

# The release number, its Info.plist in the image, the dSYM and the strip.
file(STRINGS ${SOURCE_DIR}/VERSION release LIMIT_COUNT 1)
function(expect_shipped target dir architecture)
  read_build_file(${dir}/link.txt link)
  read_build_file(${dir}/build.make build)
  if(link MATCHES "-sectcreate -Xlinker __TEXT -Xlinker __info_plist -Xlinker ([^ ]+)")
    read_build_file(${CMAKE_MATCH_1} plist)
    expect_part("${plist}" "<key>CFBundleShortVersionString</key>\n\t<string>${release}</string>"
        "${target}'s Info.plist does not carry the release number ${release}")
    expect_part("${plist}" "<key>CFBundleIdentifier</key>" "${target}'s Info.plist has no identifier")
  else()
    fail("${target} is linked without a __TEXT,__info_plist section")
  endif()
  set(image ${WORK_DIR}/bin/${target})
  expect_part("${build}" "dsymutil ${image} -o ${WORK_DIR}/debug/${target}.dSYM"
      "${target}'s debug information is not kept in a dSYM")
  expect_part("${build}" "strip -S -x ${image}" "${target} is not stripped")
  string(FIND "${build}" "dsymutil ${image}" dsym_at)
  string(FIND "${build}" "strip -S -x ${image}" strip_at)
  if(strip_at LESS dsym_at)
    fail("${target} is stripped before its dSYM is made")
  endif()
  if(architecture STREQUAL "arm64")
    expect_part("${build}" "codesign --force --sign - ${image}"
        "${target} is left with the signature that stripping voided")
  else()
    refuse_match("${build}" "codesign" "${target} is signed by the build")
  endif()
endfunction()
foreach(addon tesk_shipit_scheduling tesk_menu_dead_key)
  expect_shipped(${addon}.node ${WORK_DIR}/addons/CMakeFiles/${addon}.dir arm64)
endforeach()
foreach(tool tesk-provider-exec tesk-socket-owner tesk-process-footprint tesk-keyboard-layout)
  file(GLOB dir ${WORK_DIR}/*/CMakeFiles/${tool}.dir)
  if(dir)
    expect_shipped(${tool} ${dir} x86_64)
  endif()
endforeach()

# Every object of the build, the core libraries' too, has debug information
# for the dSYMs to collect, and compiles with warnings as errors but for
# deprecations, which a newer SDK may bring.
file(GLOB_RECURSE flag_files ${WORK_DIR}/*/flags.make)
foreach(flag_file IN LISTS flag_files)
  file(READ ${flag_file} text)
  if(NOT text MATCHES "FLAGS = [^\n]* -g( |\n)")
    fail("${flag_file} compiles without -g: the dSYM would be empty")
  endif()
  if(NOT text MATCHES "FLAGS = [^\n]*-Werror [^\n]*-Wno-error=deprecated-declarations")
    fail("${flag_file}: a deprecation in a newer SDK would fail the build")
  endif()
endforeach()

# What `cmake --install` puts where: each deliverable in the folder of its
# architecture, and nothing else.
set(installed "")
file(GLOB_RECURSE install_files ${WORK_DIR}/cmake_install.cmake)
foreach(install_file IN LISTS install_files)
  file(READ ${install_file} text)
  string(REGEX MATCHALL [[file\(INSTALL DESTINATION "[$]{CMAKE_INSTALL_PREFIX}/[^"]+" TYPE [A-Z_]+ FILES "[^"]+"\)]]
      rules "${text}")
  foreach(rule IN LISTS rules)
    string(REGEX REPLACE [[.*PREFIX}/([^"]+)".*/([^"/]+)"\)$]] [[\1/\2]] entry "${rule}")
    list(APPEND installed "${entry}")
  endforeach()
  refuse_match("${text}" [[file\(INSTALL DESTINATION [^
]*(/test-bin/|compat)]] "${install_file} installs a test program or compat/")
  # An arm64 image is signed after it is stripped; the install step must copy
  # it as it is, as a rewrite of its load commands voids the signature.
  refuse_match("${text}" "-delete_rpath|-add_rpath|-change |-id |file\\(RPATH" "${install_file} rewrites an image at install")
endforeach()
list(SORT installed)
set(wanted_layout
    macos-arm64/addons/tesk_menu_dead_key.node macos-arm64/addons/tesk_shipit_scheduling.node
    macos-x64/bin/tesk-keyboard-layout macos-x64/bin/tesk-process-footprint
    macos-x64/bin/tesk-provider-exec macos-x64/bin/tesk-socket-owner)
expect_equal("${installed}" "${wanted_layout}" "cmake --install would install: ${installed}")

get_property(failures GLOBAL PROPERTY tesk_failures)
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the macos build is not as delivered:\n  ${text}")
endif()
message(STATUS "macos preset: tools x86-64 (macOS 11, supervisor 13.4), addons arm64 bundles without rpath, no tests, no Node, deprecations not fatal; "
    "release ${release} in every image's Info.plist, dSYMs, stripped, installed as macos-x64/bin and macos-arm64/addons")
