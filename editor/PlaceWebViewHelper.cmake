# vantide_place_webview_helper(<target>): the editor's web view runs in the
# helper program vantide-webview-helper, which must sit beside the library
# or program that holds the editor (a plug-in bundle's library, a test
# program). Placing it is a step of <target> itself, so that whatever builds
# <target> (any list of targets, an install script) also places the helper:
# <target> is linked again when the helper changes, and each link copies the
# helper beside its output.
function(vantide_place_webview_helper target)
  add_dependencies(${target} vantide-webview-helper)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:vantide-webview-helper>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vantide-webview-helper> $<TARGET_FILE_DIR:${target}>/
    COMMENT "Placing the web-view helper beside ${target}"
    VERBATIM)
endfunction()
