# What makes a built program a deliverable: the release number stamped into it,
# its debug information moved into a file of its own, and its place in the
# installed layout that the application's packager copies as it is:
#
#   <prefix>/windows-x64/tesk.exe
#   <prefix>/windows-arm64/tesk-db-retire.exe
#   <prefix>/macos-x64/bin/<tool>
#   <prefix>/macos-arm64/addons/<addon>.node
#
# Programs built for this Linux machine are not deliverables: they are served
# by compat/ and install nothing.

# The release number as each platform writes it: four parts for a Windows file
# version, three for the product.
set(TESK_PRODUCT_VERSION ${TESK_RELEASE_VERSION})
set(TESK_FILE_VERSION ${TESK_RELEASE_VERSION}.0)
string(REPLACE "." "," TESK_VERSION_COMMAS ${TESK_FILE_VERSION})

# Debug files stay in the build tree, one per deliverable, for symbolising a
# crash report: <name>.debug beside a Windows program's build, <name>.dSYM on macOS.
set(TESK_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)

set(tesk_deliverable_templates ${CMAKE_CURRENT_LIST_DIR}/deliverable)

# The Windows target as the layout names it, x64 or arm64, as the compiler
# targets it. On Windows itself CMake takes its processor from the shell's
# PROCESSOR_ARCHITECTURE, which an emulated x64 shell on an ARM64 machine
# gives as AMD64.
if(WIN32)
  include(CheckSymbolExists)
  check_symbol_exists(__aarch64__ "" TESK_COMPILER_TARGETS_AARCH64)
  if(TESK_COMPILER_TARGETS_AARCH64)
    set(TESK_WINDOWS_TARGET arm64)
  else()
    set(TESK_WINDOWS_TARGET x64)
  endif()
endif()

# The macos preset builds Release (-O3); the dSYMs need the objects' debug
# information, which stripping then keeps out of the images.
if(APPLE)
  add_compile_options(-g)
endif()

# tesk_windows_version_block(<target> <description>): a version block made from
# the shared template, for a program without a resource script of its own.
function(tesk_windows_version_block target description)
  set(tesk_description ${description})
  set(tesk_file_name ${target}.exe)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${tesk_deliverable_templates}/version.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
endfunction()

# tesk_split_debug_file(<target>): the program's DWARF sections go to
# TESK_DEBUG_DIR/<file>.debug; the program keeps none of them (nor its symbol
# table) and names the debug file, with its checksum, in .gnu_debuglink.
function(tesk_split_debug_file target)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "${target}: no objcopy for this toolchain")
  endif()
  set(debug_file ${TESK_DEBUG_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TESK_DEBUG_DIR}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file}
              $<TARGET_FILE:${target}>
      COMMENT "Debug information of ${target} into its own file"
      VERBATIM)
endfunction()

# tesk_macos_info_plist(<target>): an Info.plist with the
# release number, linked into the image's __TEXT,__info_plist section, where
# the system and codesign read it without running the program.
function(tesk_macos_info_plist target)
  set(tesk_file_name ${target})
  string(REPLACE "_" "-" tesk_identifier "com.tesk.helpers.${target}")
  set(plist ${CMAKE_BINARY_DIR}/info-plists/${target}.plist)
  configure_file(${tesk_deliverable_templates}/Info.plist.in ${plist} @ONLY)
  target_link_options(${target} PRIVATE "LINKER:-sectcreate,__TEXT,__info_plist,${plist}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${plist})
endfunction()

# tesk_macos_dsym(<target> <architecture>): the debug information into
# TESK_DEBUG_DIR/<file>.dSYM, then the image stripped of its debug map and
# local symbols (the exported ones stay: a bundle's entry points are among
# them). Apple's linker signs arm64 output ad hoc and stripping voids that
# signature, so an arm64 image is signed ad hoc again.
function(tesk_macos_dsym target architecture)
  find_program(TESK_DSYMUTIL dsymutil REQUIRED)
  find_program(TESK_CODESIGN codesign REQUIRED)
  set(resign)
  if(architecture STREQUAL "arm64")
    set(resign COMMAND ${TESK_CODESIGN} --force --sign - $<TARGET_FILE:${target}>)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TESK_DEBUG_DIR}
      COMMAND ${TESK_DSYMUTIL} $<TARGET_FILE:${target}>
              -o ${TESK_DEBUG_DIR}/$<TARGET_FILE_NAME:${target}>.dSYM
      COMMAND ${CMAKE_STRIP} -S -x $<TARGET_FILE:${target}>
      ${resign}
      COMMENT "Debug information of ${target} into its dSYM"
      VERBATIM)
endfunction()

# tesk_deliverable(<target> [DESCRIPTION <text>] [OWN_VERSION_BLOCK]
#                  [DELIVERED_FOR x64|arm64]): stamps, strips and installs a
# deliverable of the preset being built. DESCRIPTION is the Windows version
# block's FileDescription; OWN_VERSION_BLOCK says the program's resource script
# carries its version block already. DELIVERED_FOR names the only Windows
# target whose build is delivered: other builds are stamped and stripped as
# well (their tests run the shipped form) but not installed.
function(tesk_deliverable target)
  cmake_parse_arguments(arg "OWN_VERSION_BLOCK" "DESCRIPTION;DELIVERED_FOR" "" ${ARGN})
  if(WIN32)
    if(NOT arg_OWN_VERSION_BLOCK)
      tesk_windows_version_block(${target} "${arg_DESCRIPTION}")
    endif()
    tesk_split_debug_file(${target})
    if(arg_DELIVERED_FOR AND NOT TESK_WINDOWS_TARGET STREQUAL arg_DELIVERED_FOR)
      return()
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION windows-${TESK_WINDOWS_TARGET})
  elseif(APPLE)
    get_target_property(architecture ${target} OSX_ARCHITECTURES)
    if(NOT architecture)
      set(architecture ${CMAKE_OSX_ARCHITECTURES})
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "MODULE_LIBRARY")
      set(folder addons)
    else()
      set(folder bin)
    endif()
    tesk_macos_info_plist(${target})
    tesk_macos_dsym(${target} ${architecture})
    if(architecture STREQUAL "arm64")
      set(destination macos-arm64/${folder})
    else()
      set(destination macos-x64/${folder})
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${destination} LIBRARY DESTINATION ${destination})
  endif()
endfunction()
