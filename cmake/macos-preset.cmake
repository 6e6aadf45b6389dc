# tesk_macos_preset_cache(<source folder> <variable>): the macos preset's cache
# variables from CMakePresets.json as the text of an initial cache file (-C),
# so that a configure on Linux follows the preset; they go through such a
# file, as their values may be lists. Included by the checks of the macos
# build in macos-dry-run/ and macos-headers/.
function(tesk_macos_preset_cache source_dir out)
  file(READ ${source_dir}/CMakePresets.json presets)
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
  set(${out} "${definitions}" PARENT_SCOPE)
endfunction()
