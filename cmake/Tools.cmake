# Build-time tools.

# VANTIDE_TOOLS_FROM: another build tree of this project whose build-time
# tools this tree runs in place of building its own, and whose impulse-response
# sets (tools/hrtfgen) it embeds in place of making them again. The sanitizer
# trees take the normal tree's: built already, and quick to run without
# instrumentation.
set(VANTIDE_TOOLS_FROM "" CACHE PATH "A build tree whose build-time tools to use (none: build them here)")

# vantide_tool(<target> <sources>...)
# The tool <target> of this folder: built here, or the one of the same name
# in the same folder of VANTIDE_TOOLS_FROM.
function(vantide_tool target)
  if(VANTIDE_TOOLS_FROM)
    file(RELATIVE_PATH folder ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    set(program ${VANTIDE_TOOLS_FROM}/${folder}/${target})
    if(NOT EXISTS ${program})
      message(FATAL_ERROR "${program} is missing: build the tree ${VANTIDE_TOOLS_FROM} first")
    endif()
    add_executable(${target} IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${program})
  else()
    add_executable(${target} ${ARGN})
    vantide_warnings(${target})
  endif()
endfunction()
