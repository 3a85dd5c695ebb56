# SPDX-License-Identifier: MIT
# The floors and what each may use (CONTRIBUTING.md). Include directories already make an
# include that reaches up fail to compile; this makes a link that reaches up fail at
# configure time, with the rule in the message: the links of every library and program of
# the tree, INTERFACE libraries included, and the capability helper's stricter rule.
# hopwarden_options (and its hopwarden_warnings and hopwarden_hardening) and
# hopwarden_version may be used by everyone; the network lab (hopwarden_netlab*) by tests
# and benchmarks only.

include(${CMAKE_CURRENT_LIST_DIR}/BuildTargets.cmake)

# The folders whose targets are not floors of the program: they may use any floor.
set(HOPWARDEN_UNLAYERED_FOLDERS bench fuzz netlab tests)
# The build settings and the version, which every floor may use.
set(HOPWARDEN_FOR_EVERY_FLOOR "^hopwarden_(options|warnings|hardening|version)$")

# The names a target links, from LINK_LIBRARIES and from INTERFACE_LINK_LIBRARIES (the only
# links an INTERFACE library has). $<LINK_ONLY:x>, which CMake writes for a static library's
# private links, counts as x; any other generator expression counts as every name of ours
# it mentions, as if its condition held, so that no condition hides a link. Without PLAIN,
# only the names of our own targets (hopwarden_*, hopwarden-*) are returned; with PLAIN,
# every name, and a generator expression other than $<LINK_ONLY:...> is refused.
function(hopwarden_target_links out target)
  cmake_parse_arguments(ARG "PLAIN" "" "" ${ARGN})
  set(names)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      # ::@(directory) and ::@ mark links made from another folder's CMakeLists.txt.
      if(link MATCHES "^::@")
        continue()
      endif()
      if(link MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(link ${CMAKE_MATCH_1})
      endif()
      if(ARG_PLAIN)
        if(link MATCHES "[$<>]")
          message(FATAL_ERROR "${target} may not link \"${link}\": its links are written "
            "without conditions, so that the build can check them (see cmake/Layers.cmake)")
        endif()
        list(APPEND names ${link})
      else()
        string(REGEX MATCHALL "hopwarden[-_][A-Za-z0-9_-]*" ours "${link}")
        list(APPEND names ${ours})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(hopwarden_check_layer target)
  cmake_parse_arguments(ARG "" "" "MAY_USE" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY HOPWARDEN_LAYERED_TARGETS ${target})
  if(NOT TARGET ${target})
    return()
  endif()
  hopwarden_target_links(links ${target})
  foreach(link IN LISTS links)
    if(NOT link MATCHES "${HOPWARDEN_FOR_EVERY_FLOOR}"
       AND NOT link IN_LIST ARG_MAY_USE)
      message(FATAL_ERROR "${target} may not use ${link}: a layer uses only its own floor "
        "and those below it (see CONTRIBUTING.md)")
    endif()
  endforeach()
endfunction()

# The capability helper holds a privilege, so it runs only code that it compiles itself from
# the folders in SOURCES_FROM, and links only what MAY_USE names (nothing of ours beyond
# them, also through the links of those): no sanitizer runtime, no other library.
function(hopwarden_check_helper target)
  cmake_parse_arguments(ARG "" "" "SOURCES_FROM;MAY_USE" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY HOPWARDEN_LAYERED_TARGETS ${target})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "The capability helper ${target} is not defined")
  endif()
  get_target_property(folder ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE path)
    set(inside FALSE)
    foreach(allowed IN LISTS ARG_SOURCES_FROM)
      cmake_path(IS_PREFIX allowed "${path}" NORMALIZE prefix)
      if(prefix AND NOT source MATCHES "[$<>]")
        set(inside TRUE)
      endif()
    endforeach()
    if(NOT inside)
      message(FATAL_ERROR "${target} may not build ${source}: the capability helper compiles "
        "only its own sources and the packet code (see CONTRIBUTING.md)")
    endif()
  endforeach()

  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    list(APPEND seen ${current})
    foreach(property COMPILE_OPTIONS LINK_OPTIONS INTERFACE_COMPILE_OPTIONS
        INTERFACE_LINK_OPTIONS)
      get_target_property(options ${current} ${property})
      if(options MATCHES "-fsanitize")
        message(FATAL_ERROR "${target} may not be built with a sanitizer (${current} "
          "brings it): its runtime does not work in a program that holds a privilege")
      endif()
    endforeach()
    hopwarden_target_links(links ${current} PLAIN)
    foreach(link IN LISTS links)
      if(NOT link IN_LIST ARG_MAY_USE)
        set(through "")
        if(NOT current STREQUAL target)
          set(through " (through ${current})")
        endif()
        list(JOIN ARG_MAY_USE ", " allowed)
        message(FATAL_ERROR "${target} may not use ${link}${through}: the capability helper "
          "links only ${allowed} (see CONTRIBUTING.md)")
      endif()
      # Imported targets (libseccomp) are outside the tree; our own are followed.
      if(TARGET ${link} AND NOT link IN_LIST seen)
        get_target_property(imported ${link} IMPORTED)
        if(NOT imported)
          list(APPEND pending ${link})
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()

# Every library and program outside the unlayered folders must have a row in the table
# (hopwarden_check_layer or hopwarden_check_helper), so that a new one cannot slip past it.
function(hopwarden_check_layers_cover)
  get_property(checked GLOBAL PROPERTY HOPWARDEN_LAYERED_TARGETS)
  hopwarden_build_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(folder ${target} SOURCE_DIR)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${folder})
    string(REGEX REPLACE "/.*" "" top "${relative}")
    if(NOT type STREQUAL "UTILITY" AND NOT top IN_LIST HOPWARDEN_UNLAYERED_FOLDERS
       AND NOT target IN_LIST checked
       AND NOT target MATCHES "${HOPWARDEN_FOR_EVERY_FLOOR}")
      message(FATAL_ERROR "${target} (${relative}/) is in no row of the layer table: add it "
        "to cmake/Layers.cmake with what it may use (see CONTRIBUTING.md)")
    endif()
  endforeach()
endfunction()

function(hopwarden_check_layers)
  hopwarden_check_layer(hopwarden_platform)
  hopwarden_check_layer(hopwarden_packet)
  hopwarden_check_layer(hopwarden_probe MAY_USE hopwarden_packet hopwarden_platform)
  hopwarden_check_layer(hopwarden_names MAY_USE hopwarden_platform)
  hopwarden_check_layer(hopwarden_trace
    MAY_USE hopwarden_probe hopwarden_names hopwarden_packet hopwarden_platform)
  hopwarden_check_layer(hopwarden_continuous
    MAY_USE hopwarden_trace hopwarden_probe hopwarden_names hopwarden_packet hopwarden_platform)
  hopwarden_check_layer(hopwarden_engine MAY_USE hopwarden_continuous hopwarden_trace
    hopwarden_names hopwarden_probe hopwarden_packet hopwarden_platform)
  # The report views, which hopwarden-trace and the window share.
  hopwarden_check_layer(hopwarden_reports MAY_USE hopwarden_engine hopwarden_continuous
    hopwarden_trace hopwarden_names hopwarden_probe hopwarden_packet hopwarden_platform)
  hopwarden_check_layer(hopwarden_controls)
  hopwarden_check_layer(hopwarden_forms
    MAY_USE hopwarden_controls hopwarden_reports hopwarden_engine hopwarden_platform)
  hopwarden_check_layer(hopwarden_display)
  hopwarden_check_layer(hopwarden_app
    MAY_USE hopwarden_forms hopwarden_controls hopwarden_engine hopwarden_platform
    hopwarden_display)
  hopwarden_check_layer(hopwarden MAY_USE hopwarden_app)
  hopwarden_check_layer(hopwarden-display-check MAY_USE hopwarden_display)
  # Draws the program's icon at build time with the window's own icon code.
  hopwarden_check_layer(hopwarden_export_icon MAY_USE hopwarden_forms)
  hopwarden_check_layer(hopwarden_cli
    MAY_USE hopwarden_reports hopwarden_engine hopwarden_packet hopwarden_platform)
  hopwarden_check_layer(hopwarden_helper_logic MAY_USE hopwarden_packet)
  hopwarden_check_layer(hopwarden-trace MAY_USE hopwarden_cli)
  hopwarden_check_layer(hopwarden_exporter
    MAY_USE hopwarden_engine hopwarden_platform)
  hopwarden_check_layer(hopwarden-exporter MAY_USE hopwarden_exporter)
  hopwarden_check_helper(hopwarden-icmp-helper
    SOURCES_FROM ${PROJECT_SOURCE_DIR}/helper ${PROJECT_SOURCE_DIR}/engine/packet
    MAY_USE hopwarden_warnings hopwarden_hardening PkgConfig::SECCOMP)
  hopwarden_check_layers_cover()
endfunction()
