# SPDX-License-Identifier: MIT
# The windows' test drivers: the one way tests and benchmarks reach into the main window and
# the watch windows (forms/_traceroute.h and forms/WatchRoute.h name them friends). Included
# by the window tests and by the benchmarks, whichever comes first, so that a build without
# tests still has it.
include_guard(GLOBAL)
find_package(Qt6 REQUIRED COMPONENTS Test)
add_library(hopwarden_window_driver STATIC ${CMAKE_CURRENT_LIST_DIR}/WindowDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WatchDriver.cpp)
target_include_directories(hopwarden_window_driver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(hopwarden_window_driver PUBLIC hopwarden_forms Qt6::Test
  PRIVATE hopwarden_options)
