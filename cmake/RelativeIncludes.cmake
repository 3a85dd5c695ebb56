# SPDX-License-Identifier: MIT
# No include names a path with "../": such an include reaches past the include directories
# that hold each floor to its own (CONTRIBUTING.md). Included by the top CMakeLists.txt, this
# adds a step that every build of ours runs first; run as a script, it is that step:
#   cmake -DHOPWARDEN_SOURCE_LIST=FILE [-DHOPWARDEN_STAMP=FILE] -P cmake/RelativeIncludes.cmake
# FILE lists the sources to read, one a line; the stamp is written when none has such an
# include.

set(HOPWARDEN_RELATIVE_INCLUDE "#[ \t]*include[ \t]*[<\"][^\">\n]*\\.\\./")

# The line numbers of the relative includes in one file's text.
function(hopwarden_relative_include_lines out content)
  set(lines)
  set(line 1)
  while(content MATCHES "${HOPWARDEN_RELATIVE_INCLUDE}")
    string(FIND "${content}" "${CMAKE_MATCH_0}" at)
    string(SUBSTRING "${content}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks count)
    math(EXPR line "${line} + ${count}")
    list(APPEND lines ${line})
    string(LENGTH "${CMAKE_MATCH_0}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${content}" ${at} -1 content)
  endwhile()
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  file(STRINGS "${HOPWARDEN_SOURCE_LIST}" sources)
  set(found)
  foreach(source IN LISTS sources)
    # Most files have none: a quick look first, the line numbers only where one is.
    file(STRINGS "${source}" hits REGEX "${HOPWARDEN_RELATIVE_INCLUDE}")
    if(hits)
      file(READ "${source}" content)
      hopwarden_relative_include_lines(lines "${content}")
      foreach(line IN LISTS lines)
        list(APPEND found "${source}:${line}")
      endforeach()
    endif()
  endforeach()
  if(found)
    list(JOIN found "\n  " where)
    message(FATAL_ERROR "An include names a path with \"../\": name the header from an "
      "include directory of the target instead (see CONTRIBUTING.md)\n  ${where}")
  endif()
  if(HOPWARDEN_STAMP)
    file(TOUCH "${HOPWARDEN_STAMP}")
  endif()
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/BuildTargets.cmake)

# The check over the C and C++ files of every folder the build adds below the top, run again
# whenever one of them changes or a new one appears, before any of our targets compiles.
function(hopwarden_check_relative_includes)
  get_property(folders DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  set(patterns)
  foreach(folder IN LISTS folders)
    foreach(extension c cc cpp cxx h hh hpp)
      list(APPEND patterns ${folder}/*.${extension})
    endforeach()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  list(JOIN sources "\n" text)
  set(list_file ${PROJECT_BINARY_DIR}/relative-includes/sources.txt)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${text}\n" @ONLY)
  set(stamp ${PROJECT_BINARY_DIR}/relative-includes/checked.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DHOPWARDEN_SOURCE_LIST=${list_file} -DHOPWARDEN_STAMP=${stamp}
      -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${sources} ${list_file} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Looking for includes that name a path with ../"
    VERBATIM)
  add_custom_target(hopwarden_relative_includes ALL DEPENDS ${stamp})

  # Every target that compiles waits for it, also when built on its own.
  hopwarden_build_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(UTILITY|INTERFACE_LIBRARY)$")
      add_dependencies(${target} hopwarden_relative_includes)
    endif()
  endforeach()
endfunction()
