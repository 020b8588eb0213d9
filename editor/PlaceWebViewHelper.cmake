# vantide_place_webview_helper(<target>): the editor's web view runs in the
# helper program vantide-webview-helper, which must sit beside the library
# or program that holds the editor (a plug-in bundle's library, a test
# program). Copies it beside <target>'s file after every build of <target>.
# Call it in the folder that defines <target>.
function(vantide_place_webview_helper target)
  add_dependencies(${target} vantide-webview-helper)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vantide-webview-helper> $<TARGET_FILE_DIR:${target}>/
    VERBATIM)
endfunction()
