# SPDX-License-Identifier: MIT
# Every target that the tree defines (none imported), from all folders the build adds: for
# the checks that must reach every one.
function(hopwarden_build_targets out)
  set(all)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
