# SPDX-License-Identifier: MIT
# Configures (and where it passes, builds) a scratch project with two floors, an INTERFACE
# library above them and a capability helper, once as the rules allow and once for each way
# of breaking them, and checks that each break is refused with its message.
#   cmake -DHOPWARDEN_ROOT=SOURCE_DIR -DHOPWARDEN_WORK_DIR=DIR -DHOPWARDEN_GENERATOR=Ninja
#     -DHOPWARDEN_CXX=c++ -P tests/cmake/CheckWalls.cmake
cmake_minimum_required(VERSION 3.25)

set(top [=[
cmake_minimum_required(VERSION 3.25)
project(Scratch CXX)
add_library(hopwarden_warnings INTERFACE)
add_library(hopwarden_hardening INTERFACE)
add_library(hopwarden_options INTERFACE)
target_link_libraries(hopwarden_options INTERFACE hopwarden_warnings hopwarden_hardening)
add_library(hopwarden_low INTERFACE)
add_library(hopwarden_high INTERFACE)
target_link_libraries(hopwarden_high INTERFACE hopwarden_low)
add_library(hopwarden_engine INTERFACE)
target_link_libraries(hopwarden_engine INTERFACE hopwarden_low)
add_subdirectory(helper)
include(@root@/cmake/Layers.cmake)
@change@
hopwarden_check_layer(hopwarden_low)
hopwarden_check_layer(hopwarden_engine MAY_USE hopwarden_low)
hopwarden_check_layer(hopwarden_high MAY_USE hopwarden_engine hopwarden_low)
hopwarden_check_helper(hopwarden-icmp-helper
  SOURCES_FROM ${PROJECT_SOURCE_DIR}/helper ${PROJECT_SOURCE_DIR}/packet
  MAY_USE hopwarden_warnings hopwarden_hardening)
hopwarden_check_layers_cover()
include(@root@/cmake/RelativeIncludes.cmake)
hopwarden_check_relative_includes()
]=])
set(helper [=[
add_executable(hopwarden-icmp-helper Main.cpp ${PROJECT_SOURCE_DIR}/packet/Packet.cpp)
target_link_libraries(hopwarden-icmp-helper PRIVATE hopwarden_warnings hopwarden_hardening)
]=])

set(failures 0)
# wall_case(NAME name [CHANGE cmake] [MAIN text] [REFUSED regex])
# Without REFUSED, the project must configure and build.
function(wall_case)
  cmake_parse_arguments(ARG "" "NAME;CHANGE;MAIN;REFUSED" "" ${ARGN})
  set(dir ${HOPWARDEN_WORK_DIR}/${ARG_NAME})
  file(REMOVE_RECURSE ${dir})
  set(root ${HOPWARDEN_ROOT})
  set(change "${ARG_CHANGE}")
  file(CONFIGURE OUTPUT ${dir}/CMakeLists.txt CONTENT "${top}" @ONLY)
  file(WRITE ${dir}/helper/CMakeLists.txt "${helper}")
  if(NOT ARG_MAIN)
    set(ARG_MAIN "int main() { return 0; }\n")
  endif()
  file(WRITE ${dir}/helper/Main.cpp "${ARG_MAIN}")
  file(WRITE ${dir}/packet/Packet.cpp "int PacketSize() { return 8; }\n")
  file(WRITE ${dir}/low/Low.h "inline int Low() { return 1; }\n")
  file(WRITE ${dir}/low/Low.cpp "int LowValue() { return 1; }\n")

  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G ${HOPWARDEN_GENERATOR}
      -DCMAKE_CXX_COMPILER=${HOPWARDEN_CXX}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}/build
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  # CMake wraps its messages; the checks read them as one line.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(ARG_REFUSED)
    if(result EQUAL 0 OR NOT output MATCHES "${ARG_REFUSED}")
      message(SEND_ERROR "${ARG_NAME}: expected a refusal matching \"${ARG_REFUSED}\"; "
        "result ${result}, output:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT result EQUAL 0)
    message(SEND_ERROR "${ARG_NAME}: expected to build; result ${result}, output:\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

wall_case(NAME within_the_rules)
wall_case(NAME interface_library_links_up
  CHANGE "target_link_libraries(hopwarden_engine INTERFACE hopwarden_high)"
  REFUSED "hopwarden_engine may not use hopwarden_high")
wall_case(NAME conditional_link_up
  CHANGE "target_link_libraries(hopwarden_engine INTERFACE $<$<CONFIG:Debug>:hopwarden_high>)"
  REFUSED "hopwarden_engine may not use hopwarden_high")
wall_case(NAME static_library_links_up_privately
  CHANGE "add_library(hopwarden_low_code STATIC low/Low.cpp)
    target_link_libraries(hopwarden_low_code PRIVATE hopwarden_high)
    hopwarden_check_layer(hopwarden_low_code)"
  REFUSED "hopwarden_low_code may not use hopwarden_high")
wall_case(NAME helper_links_more
  CHANGE "target_link_libraries(hopwarden-icmp-helper PRIVATE hopwarden_options)"
  REFUSED "hopwarden-icmp-helper may not use hopwarden_options")
wall_case(NAME helper_links_through_its_warnings
  CHANGE "target_link_libraries(hopwarden_warnings INTERFACE hopwarden_low)"
  REFUSED "hopwarden-icmp-helper may not use hopwarden_low \\(through hopwarden_warnings\\)")
wall_case(NAME helper_links_conditionally
  CHANGE "target_link_libraries(hopwarden-icmp-helper PRIVATE $<$<CONFIG:Debug>:m>)"
  REFUSED "hopwarden-icmp-helper may not link .*written without conditions")
wall_case(NAME helper_gets_a_sanitizer
  CHANGE "target_link_options(hopwarden_hardening INTERFACE -fsanitize=address)"
  REFUSED "hopwarden-icmp-helper may not be built with a sanitizer \\(hopwarden_hardening")
wall_case(NAME helper_compiles_other_code
  CHANGE "target_sources(hopwarden-icmp-helper PRIVATE low/Low.cpp)"
  REFUSED "hopwarden-icmp-helper may not build .*/low/Low.cpp")
wall_case(NAME library_without_a_row
  CHANGE "add_library(hopwarden_new INTERFACE)"
  REFUSED "hopwarden_new .* is in no row of the layer table")
wall_case(NAME relative_includes
  MAIN "// A helper.\n\n#include \"../low/Low.h\"\n\n# include <low/../low/Low.h>\nint main() { return Low() - 1; }\n"
  REFUSED "helper/Main.cpp:3 [^ ]*helper/Main.cpp:5")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the walls' cases failed")
endif()
