# The processor and the plug-in bundles.
#
# `vantide_processor` is the processor as a static library (tests link it).
# `Vantide` is the framework's plug-in target: its shared code links the
# processor with its creation hook; `Vantide_VST3` and `Vantide_LV2`
# make the bundles
#   <build>/plugin/Vantide_artefacts/<build type>/VST3/Vantide.vst3
#   <build>/plugin/Vantide_artefacts/<build type>/LV2/Vantide.lv2 The framework is
# compiled once, in `vantide_juce`; the bundles add only the format wrappers
# (and the LV2 bundle its own entry point around the framework's, below).
# The Audio Unit format exists only on macOS and is not built here.

add_library(vantide_processor STATIC src/CustomAudioProcessor.cpp src/PluginEntry.cpp src/Lv2Instances.cpp src/Lv2Editors.cpp
  src/Lv2HostEdits.cpp)
vantide_warnings(vantide_processor)
# (The framework's headers precompiled once, with the editor's; the UI's
# write to the host needs only LV2's.)
target_precompile_headers(vantide_processor REUSE_FROM vantide_webview)
set_source_files_properties(src/Lv2HostEdits.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
target_link_libraries(vantide_processor PUBLIC vantide_plugin dspr_host_adapter dspr_patch_toplevel zorv_services vantide_editor vantide_resources)

set(VANTIDE_LV2_URI "https://quillonde.com/plugins/vantide")
juce_add_plugin(Vantide
  PRODUCT_NAME "Vantide"
  PLUGIN_NAME "Zovuzor Edodoza"
  DESCRIPTION "Stereo to binaural upmix"
  VERSION ${PROJECT_VERSION}
  COMPANY_NAME "Duvive by Quillonde"
  COMPANY_WEBSITE "https://quillonde.com"
  BUNDLE_ID "com.quillonde.vantide"
  PLUGIN_MANUFACTURER_CODE Dvqd
  PLUGIN_CODE Vtde
  AU_EXPORT_PREFIX Corvane_Vozevuz
  FORMATS VST3 LV2
  LV2URI ${VANTIDE_LV2_URI}
  VST3_CATEGORIES Fx Spatial
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT TRUE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE)
target_link_libraries(Vantide PRIVATE vantide_processor vantide_juce)
# The editor's web-view helper sits beside the library in each bundle.
include(${PROJECT_SOURCE_DIR}/editor/PlaceWebViewHelper.cmake)
foreach(format VST3 LV2)
  vantide_place_webview_helper(Vantide_${format})
endforeach()
target_compile_definitions(Vantide PUBLIC
  # Debian's framework headers take the URI from here, not from LV2URI.
  JucePlugin_LV2URI="${VANTIDE_LV2_URI}"
  # The VST2 headers are not shipped; no VST2 plug-in is replaced.
  JUCE_VST3_CAN_REPLACE_VST2=0)
vantide_plugin_uses_vantide_juce(Vantide)

# The LV2 bundle's entry points are the plug-in's own: the framework's
# descriptor with an activation that clears the instance's history
# (src/Lv2Entry.cpp), and its UI descriptor whose editor asks the host for its
# size again after a drag (src/Lv2UiEntry.cpp). The framework's descriptor
# functions take other names where its wrapper is compiled.
target_sources(Vantide_LV2 PRIVATE src/Lv2Entry.cpp src/Lv2UiEntry.cpp)
get_target_property(vantide_plugin_client_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set_source_files_properties(${vantide_plugin_client_path}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp
  TARGET_DIRECTORY Vantide_LV2
  PROPERTIES COMPILE_DEFINITIONS "lv2_descriptor=vantide_framework_lv2_descriptor;lv2ui_descriptor=vantide_framework_lv2ui_descriptor")
