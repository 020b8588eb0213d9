# Compiler settings shared by every target.
# Arithmetic grouping is fixed by the design and results are compared to the
# last digits, so contraction into fused multiply-adds is off and fast-math is
# never used.
add_compile_options(-ffp-contract=off -fno-fast-math)
set(VANTIDE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wno-unused-parameter
  # A vector passed by value between code built for different vector widths
  # lands in different registers on the two sides: GCC's warning of it is an
  # error.
  $<$<CXX_COMPILER_ID:GNU>:-Werror=psabi>)

# Adds the project's warning flags to a first-party target.
function(vantide_warnings target)
  target_compile_options(${target} PRIVATE ${VANTIDE_WARNINGS})
endfunction()

# The code the audio thread runs is optimised at -O3 in every optimised
# configuration (RelWithDebInfo as well as Release), so the default build
# measures the speed the installed bundles have. -O3 vectorises more loops;
# with contraction off and no fast-math every result stays the same to the
# bit. The baseline instruction set stays x86-64.
function(vantide_signal_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3>)
endfunction()

# RelWithDebInfo, the default build, with line tables (backtraces,
# breakpoints and stepping by line) in place of full debug information: a
# third less time to compile, and the same generated code. A Debug build has
# full debug information; flags given on the command line are kept.
foreach(lang C CXX)
  if(CMAKE_${lang}_FLAGS_RELWITHDEBINFO STREQUAL "-O2 -g -DNDEBUG")
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  endif()
endforeach()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT VANTIDE_NO_CCACHE)
  # JUCE expands __DATE__ and __TIME__; without this sloppiness every JUCE
  # unit would miss the cache. The test programs' precompiled headers need
  # pch_defines (and -fpch-preprocess, cmake/Testing.cmake) to be cached.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()
