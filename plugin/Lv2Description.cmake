# vantide_lv2_description(<LV2 target>)
# After the framework writes the bundle's description (dsp.ttl and ui.ttl,
# right after the bundle's library is linked), tools/lv2desc puts the
# parameters' scale points in the units the plug-in reads and leaves out an
# empty maintainer address, and Lv2UiDescription.cmake takes out of the
# editor's description what is not true of it.
function(vantide_lv2_description target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND vantide_lv2desc "$<TARGET_FILE_DIR:${target}>/dsp.ttl"
    COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Lv2UiDescription.cmake "$<TARGET_FILE_DIR:${target}>/ui.ttl"
    VERBATIM)
endfunction()
