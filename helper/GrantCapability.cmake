# Part of `cmake --install`: gives the installed helper its capability where root installs
# straight onto this system; otherwise (a staging DESTDIR, an ordinary user) says how.
# HOPWARDEN_HELPER: the helper's installed path, without DESTDIR.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if("$ENV{DESTDIR}" STREQUAL "" AND uid STREQUAL "0")
  execute_process(COMMAND setcap cap_net_raw=ep "${HOPWARDEN_HELPER}" RESULT_VARIABLE refused)
  if(refused)
    message(WARNING "Could not give ${HOPWARDEN_HELPER} the capability cap_net_raw=ep (setcap "
      "missing, or a file system without file capabilities): users whose group is outside "
      "net.ipv4.ping_group_range cannot trace.")
  endif()
else()
  message(STATUS "For users outside net.ipv4.ping_group_range, as root: "
    "setcap cap_net_raw=ep $ENV{DESTDIR}${HOPWARDEN_HELPER}")
endif()
