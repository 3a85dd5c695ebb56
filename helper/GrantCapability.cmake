# SPDX-License-Identifier: MIT
# Part of `cmake --install`: gives the installed helper its capability where root installs
# straight onto this system; otherwise (a staging DESTDIR, an ordinary user) says how.
# HOPWARDEN_HELPER: the helper's installed path, without DESTDIR.
#
# A capability is only as safe as the file that holds it: whoever may replace the helper, or
# rename a folder on its path, runs their own program with it. So it is given only to a
# root-owned helper, writable by nobody else, in root-owned folders that neither group nor
# others may write, up to /; otherwise the install says which does not qualify. The check is
# made on the helper's real path (symbolic links resolved), and setcap is given that same
# path: given the path as installed, it would follow the links again, which whoever owns one
# could point elsewhere between the check and setcap.
cmake_policy(VERSION 3.25) # an install script starts with the oldest policies

# Why PATH may not hold a capability ("" when it may): its owner is not root, or its group or
# others may write to it.
function(hopwarden_unsafe_owner path result)
  execute_process(COMMAND stat -c "%u %a" "${path}" OUTPUT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  set(${result} "" PARENT_SCOPE)
  if(failed)
    set(${result} "${path} cannot be examined" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE " " ";" status "${status}")
  list(GET status 0 owner)
  list(GET status 1 mode)
  # The last two octal digits: group and others. 2 (write) is in 2, 3, 6 and 7.
  string(REGEX MATCH "[0-7][0-7]$" group_other "${mode}")
  if(NOT owner STREQUAL "0")
    set(${result} "${path} is not owned by root" PARENT_SCOPE)
  elseif(group_other MATCHES "[2367]")
    set(${result} "${path} may be written by its group or by others (mode ${mode})" PARENT_SCOPE)
  endif()
endfunction()

# Why the file at PATH, a real path (no symbolic links), may not hold a capability, checked
# on the file and each folder above it: "" when it may.
function(hopwarden_unsafe_helper path result)
  while(TRUE)
    hopwarden_unsafe_owner("${path}" why)
    if(why OR path STREQUAL "/")
      set(${result} "${why}" PARENT_SCOPE)
      return()
    endif()
    cmake_path(GET path PARENT_PATH path)
  endwhile()
endfunction()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(how "as root: setcap cap_net_raw=ep $ENV{DESTDIR}${HOPWARDEN_HELPER}")
if(NOT "$ENV{DESTDIR}" STREQUAL "" OR NOT uid STREQUAL "0")
  message(STATUS "For users outside net.ipv4.ping_group_range, ${how}")
  return()
endif()

file(REAL_PATH "${HOPWARDEN_HELPER}" helper)
set(helper_named "${helper}")
if(NOT helper STREQUAL HOPWARDEN_HELPER)
  set(helper_named "${HOPWARDEN_HELPER} (really ${helper})")
endif()
hopwarden_unsafe_helper("${helper}" unsafe)
if(unsafe)
  message(WARNING "Did not give ${helper_named} the capability cap_net_raw=ep: ${unsafe}, "
    "so others could put their own program in its place. Install it under folders owned by "
    "root that only root may write (such as /usr/local), or admit users to "
    "net.ipv4.ping_group_range instead.")
  return()
endif()
execute_process(COMMAND setcap cap_net_raw=ep "${helper}" RESULT_VARIABLE refused)
if(refused)
  message(WARNING "Could not give ${helper_named} the capability cap_net_raw=ep (setcap "
    "missing, or a file system without file capabilities): users whose group is outside "
    "net.ipv4.ping_group_range cannot trace.")
else()
  message(STATUS "Gave ${helper_named} cap_net_raw=ep: any local user can send ICMP echo "
    "requests through it at a bounded rate (per helper process; each trace starts its own) "
    "and read the answers; admitting users to net.ipv4.ping_group_range instead makes it "
    "unneeded (setcap -r removes it).")
endif()
