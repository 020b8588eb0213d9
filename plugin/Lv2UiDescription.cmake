# cmake -P Lv2UiDescription.cmake <bundle>/ui.ttl
# The framework's writer of the editor's LV2 description lists
# ui:noUserResize under lv2:extensionData whatever the editor is, while the
# user resizes this editor with its handle: the line goes. Running it again
# changes nothing; a file without the list stops the build.
set(file "${CMAKE_ARGV3}")
if(NOT EXISTS "${file}")
  message(FATAL_ERROR "no UI description at '${file}'")
endif()
file(READ "${file}" text)
if(NOT text MATCHES "lv2:extensionData")
  message(FATAL_ERROR "${file} lists no lv2:extensionData")
endif()
string(REGEX REPLACE "[ \t]*ui:noUserResize[ \t]*,[ \t]*\n" "" edited "${text}")
if(NOT edited STREQUAL text)
  file(WRITE "${file}" "${edited}")
endif()
