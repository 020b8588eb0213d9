# VANTIDE_SANITIZER: empty, "address,undefined" or "thread".
set(VANTIDE_SANITIZER "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(VANTIDE_SANITIZER)
  add_compile_options(-fsanitize=${VANTIDE_SANITIZER} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${VANTIDE_SANITIZER})
  message(STATUS "Sanitizers: ${VANTIDE_SANITIZER}")
endif()
