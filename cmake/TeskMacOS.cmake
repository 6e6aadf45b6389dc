# The macOS build beyond what the macos preset sets, included after the
# components so that their targets exist.
#
# Deployment targets: the preset builds for macOS 11, the oldest system that
# the tools and the addons run on; the supervisor runs on macOS 13.4 and later
# and is built for that.
function(tesk_macos_deployment_target version)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -mmacosx-version-min=${version})
      target_link_options(${target} PRIVATE -mmacosx-version-min=${version})
    endif()
  endforeach()
endfunction()

# Every target defined in a folder and the folders below it.
function(tesk_targets_below folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below IN LISTS folders)
    tesk_targets_below(${below} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

if(APPLE)
  # Warnings stay errors, but a call that a newer SDK deprecates (as one did
  # LMGetKbdType) is reported, not fatal: the build must not break on the day
  # Xcode moves on. The log still shows every deprecation.
  tesk_targets_below(${CMAKE_SOURCE_DIR} tesk_macos_targets)
  foreach(target IN LISTS tesk_macos_targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      target_compile_options(${target} PRIVATE -Wno-error=deprecated-declarations)
    endif()
  endforeach()
  tesk_macos_deployment_target(13.4 provider_exec_core tesk-provider-exec)
  # The supervisor imports proc_signal_with_audittoken weakly and tests it for
  # null before each use. An SDK that marks the call as available from macOS
  # 14.4 makes clang warn about every use below that, as it knows only
  # __builtin_available as a guard; the null test is the guard here.
  if(TARGET provider_exec_core)
    target_compile_options(provider_exec_core PRIVATE -Wno-unguarded-availability-new)
  endif()
elseif(TESK_TESTS AND TESK_COMPAT AND NOT TESK_SANITIZE)
  # Without Apple's toolchain the macos preset is configured dry, with clang
  # aimed at Darwin, and what each deliverable would be built with is checked.
  add_test(NAME "${TESK_TEST_PREFIX}macos-dry-configure"
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
              -DWORK_DIR=${CMAKE_BINARY_DIR}/macos-dry-run
              -P ${CMAKE_SOURCE_DIR}/cmake/macos-dry-run/check.cmake)
  set_tests_properties("${TESK_TEST_PREFIX}macos-dry-configure" PROPERTIES LABELS cmake)
  # The three tools built against the real macOS headers and libSystem's stub,
  # what those headers cover of the rest, and the layout probe against compat's
  # headers (cmake/macos-headers/check.cmake). Its build and Zig's cache stay
  # in the build folder between runs.
  set(compat_includes ${CMAKE_SOURCE_DIR}/compat/libproc/include ${CMAKE_SOURCE_DIR}/compat/mach/include
      ${CMAKE_SOURCE_DIR}/compat/process/include)
  add_test(NAME "${TESK_TEST_PREFIX}macos-real-headers"
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
              -DWORK_DIR=${CMAKE_BINARY_DIR}/macos-real-headers -DHOST_CXX=${CMAKE_CXX_COMPILER}
              "-DCOMPAT_INCLUDES=${compat_includes}"
              -P ${CMAKE_SOURCE_DIR}/cmake/macos-headers/check.cmake)
  set_tests_properties("${TESK_TEST_PREFIX}macos-real-headers" PROPERTIES LABELS cmake)
endif()
