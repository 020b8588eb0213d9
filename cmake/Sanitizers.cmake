# VANTIDE_SANITIZER: empty, "address,undefined" or "thread".
set(VANTIDE_SANITIZER "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(VANTIDE_SANITIZER)
  add_compile_options(-fsanitize=${VANTIDE_SANITIZER} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${VANTIDE_SANITIZER})
  # A sanitizer tree is for its test runs: lighter optimisation and line
  # tables (enough for the reports' stack traces) build it faster.
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  endforeach()
  message(STATUS "Sanitizers: ${VANTIDE_SANITIZER}")
endif()

# VANTIDE_DEBUG_CHECKS: the debug-only checks (assert) of the signal path
# compiled into an optimised tree, whose build type defines NDEBUG: in the
# libraries of the signal path and the test programs that do not see the
# framework's headers (without NDEBUG those would compile the framework's
# classes in their debug form, unlike the framework they link). The
# AddressSanitizer tree has them (scripts/test-asan): the patch's frame
# tests prove the checks there, and the processor's and the bundles' tests
# run the whole signal path through them.
option(VANTIDE_DEBUG_CHECKS "Compile the signal path's debug-only checks into an optimised tree" OFF)
function(vantide_debug_checks target)
  if(NOT VANTIDE_DEBUG_CHECKS)
    return()
  endif()
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs)
    set(libs)
  endif()
  vantide_sees_juce(juce ${target} ${libs})
  if(NOT juce)
    target_compile_options(${target} PRIVATE -UNDEBUG)
  endif()
endfunction()
