# vantide_place_webview_helper(<target>): the editor's web view runs in the
# helper program vantide-webview-helper, which must sit beside the library
# or program that holds the editor (a plug-in bundle's library, a test
# program). Copies it there on every build, once <target> is built (a new
# helper reaches the bundle even when the library itself is unchanged).
function(vantide_place_webview_helper target)
  add_custom_target(${target}_webview_helper ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vantide-webview-helper> $<TARGET_FILE_DIR:${target}>/
    COMMENT "Placing the web-view helper beside ${target}"
    VERBATIM)
  add_dependencies(${target}_webview_helper ${target} vantide-webview-helper)
endfunction()
