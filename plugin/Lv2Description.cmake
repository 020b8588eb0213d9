# vantide_lv2_description(<LV2 target>)
# After the framework writes the bundle's description (dsp.ttl, right after
# the bundle's library is linked), tools/lv2desc puts the parameters' scale
# points in the units the plug-in reads and leaves out an empty maintainer
# address.
function(vantide_lv2_description target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND vantide_lv2desc "$<TARGET_FILE_DIR:${target}>/dsp.ttl"
    VERBATIM)
endfunction()
