# Embedded resource tables.
#
# vantide_add_resource_table(<target>)
#   Makes <target>, a static library holding the table "BinaryData.h" (namespace
#   BinaryData: one pointer per resource, namedResourceList, originalFilenames,
#   getNamedResource, getNamedResourceOriginalFilename). The table is generated
#   at build time by vantide_resgen from the files added with
#   vantide_add_resources, in the order they were added, followed by the files
#   of the target's VANTIDE_RESOURCE_FOLDER_FILES property. The plug-in's table
#   is `vantide_resources` (embedded/CMakeLists.txt); tests make their own.
#
# vantide_add_resources(<target> FILES <file>... [DEPENDS <target>...])
#   Adds files to the table of <target>. It may be called from any folder
#   processed after embedded/, and may name files generated during the build:
#   give the custom command's OUTPUT paths as FILES and the custom target that
#   produces them as DEPENDS. For example, for the impulse-response sets:
#
#     add_custom_command(OUTPUT ${dir}/hrtf_44100.bino ... COMMAND ...)
#     add_custom_target(hrtf_sets DEPENDS ${dir}/hrtf_44100.bino ...)
#     vantide_add_resources(vantide_resources
#       FILES ${dir}/hrtf_44100.bino ... DEPENDS hrtf_sets)
#
#   A file is embedded under its file name with every "." replaced by "_"
#   ("hrtf_44100.bino" becomes "hrtf_44100_bino"); its folder plays no part.


function(vantide_add_resource_table target)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_table)
  # Files added with vantide_add_resources, then the files of a resource
  # folder (VANTIDE_RESOURCE_FOLDER_FILES, set by the table's owner).
  set(files "$<TARGET_PROPERTY:${target},VANTIDE_RESOURCE_FILES>;$<TARGET_PROPERTY:${target},VANTIDE_RESOURCE_FOLDER_FILES>")
  # The list is written when the build is generated, once every folder has
  # added its files.
  file(GENERATE OUTPUT ${gen}/resources.txt CONTENT "$<JOIN:$<REMOVE_DUPLICATES:${files}>,\n>\n")
  add_custom_command(
    OUTPUT ${gen}/BinaryData.h ${gen}/BinaryData.cpp
    COMMAND vantide_resgen --list ${gen}/resources.txt --header ${gen}/BinaryData.h --source ${gen}/BinaryData.cpp
    DEPENDS vantide_resgen ${gen}/resources.txt ${files}
    COMMENT "Embedding resources into ${target}"
    COMMAND_EXPAND_LISTS
    VERBATIM)

  add_library(${target} STATIC
    ${gen}/BinaryData.cpp
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/src/BinaryDataLookup.cpp)
  vantide_warnings(${target})
  # The data is one long string literal per resource.
  set_source_files_properties(${gen}/BinaryData.cpp PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
  target_include_directories(${target}
    PUBLIC ${gen} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/include
    PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/src)
  set_property(TARGET ${target} PROPERTY VANTIDE_RESOURCE_FILES "")
endfunction()

function(vantide_add_resources target)
  cmake_parse_arguments(R "" "" "FILES;DEPENDS" ${ARGN})
  foreach(file IN LISTS R_FILES)
    get_filename_component(file "${file}" ABSOLUTE)
    set_property(TARGET ${target} APPEND PROPERTY VANTIDE_RESOURCE_FILES "${file}")
  endforeach()
  if(R_DEPENDS)
    add_dependencies(${target} ${R_DEPENDS})
  endif()
endfunction()
