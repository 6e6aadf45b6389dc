# macOS settings of the delivered programs beyond the preset's: the preset
# builds for macOS 11, the oldest system that the tools and the addons run
# on; the supervisor runs on macOS 13.4 and later and is built for that.
# Included after the components, so the targets exist.
function(tesk_macos_deployment_target version)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -mmacosx-version-min=${version})
      target_link_options(${target} PRIVATE -mmacosx-version-min=${version})
    endif()
  endforeach()
endfunction()

tesk_macos_deployment_target(13.4 provider_exec_core tesk-provider-exec)
