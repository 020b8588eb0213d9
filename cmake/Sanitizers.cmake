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
