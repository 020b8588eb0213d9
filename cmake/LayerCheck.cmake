# Writes what scripts/check-layers needs to know of the build's targets to
# ${CMAKE_BINARY_DIR}/layers/targets.tsv: one line per target and item,
#   <target> <tab> <property> <tab> <item>
# for the target's folder, type, sources, include directories, link
# libraries and added dependencies. Called once, after every folder has
# added its targets.
function(vantide_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    vantide_collect_targets(${child} child_targets)
    list(APPEND targets ${child_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vantide_write_layer_graph)
  vantide_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(text "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    string(APPEND text "${target}\tTYPE\t${type}\n${target}\tSOURCE_DIR\t${source_dir}\n")
    foreach(property SOURCES INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
                     LINK_LIBRARIES INTERFACE_LINK_LIBRARIES MANUALLY_ADDED_DEPENDENCIES)
      get_target_property(items ${target} ${property})
      if(NOT items)
        continue()
      endif()
      foreach(item IN LISTS items)
        string(REPLACE "\t" " " item "${item}")
        string(REPLACE "\n" " " item "${item}")
        string(APPEND text "${target}\t${property}\t${item}\n")
      endforeach()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers/targets.tsv.new "${text}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/layers/targets.tsv.new ${CMAKE_BINARY_DIR}/layers/targets.tsv ONLY_IF_DIFFERENT)
  file(REMOVE ${CMAKE_BINARY_DIR}/layers/targets.tsv.new)
endfunction()

vantide_write_layer_graph()
