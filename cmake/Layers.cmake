# SPDX-License-Identifier: MIT
# The floors and what each may use (CONTRIBUTING.md). Include directories already make an
# include that reaches up fail to compile; this makes a link that reaches up fail at
# configure time, with the rule in the message. hopwarden_options (and its
# hopwarden_warnings and hopwarden_hardening) and hopwarden_version may be used by everyone; the network lab
# (hopwarden_netlab*) by tests and benchmarks only.
function(hopwarden_check_layer target)
  cmake_parse_arguments(ARG "" "" "MAY_USE" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(link MATCHES "^hopwarden_"
       AND NOT link MATCHES "^hopwarden_(options|warnings|hardening|version)$"
       AND NOT link IN_LIST ARG_MAY_USE)
      message(FATAL_ERROR "${target} may not use ${link}: a layer uses only its own floor "
        "and those below it (see CONTRIBUTING.md)")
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
  hopwarden_check_layer(hopwarden_cli
    MAY_USE hopwarden_reports hopwarden_engine hopwarden_packet hopwarden_platform)
  hopwarden_check_layer(hopwarden_helper_logic MAY_USE hopwarden_packet)
  hopwarden_check_layer(hopwarden-trace MAY_USE hopwarden_cli)
  hopwarden_check_layer(hopwarden_exporter
    MAY_USE hopwarden_engine hopwarden_platform)
  hopwarden_check_layer(hopwarden-exporter MAY_USE hopwarden_exporter)
endfunction()
