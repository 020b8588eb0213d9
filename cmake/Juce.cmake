# JUCE 7.0.5 from Debian, compiled once into one static, position-independent
# library with hidden visibility. Targets link `vantide_juce` and include the
# module headers they use (<juce_core/juce_core.h> and so on).
# The library is only built when something links it. Plug-in hosting (VST3
# and LV2) is part of it, so the command-line host and the validator battery
# share the one build with the plug-in and the tests; the plug-in client's
# wrappers then take the VST3 SDK's headers only, as the framework arranges.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
# Debian's modules use the system's PNG and JPEG libraries in place of the
# bundled ones; anything that links juce_graphics needs them.
pkg_check_modules(VANTIDE_JUCE_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg)

add_library(vantide_juce STATIC EXCLUDE_FROM_ALL)
target_link_libraries(vantide_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_cryptography
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_dsp
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags
    CURL::libcurl
    PkgConfig::VANTIDE_JUCE_IMAGE_LIBS
    Threads::Threads
    ${CMAKE_DL_LIBS})
target_compile_definitions(vantide_juce PUBLIC
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_WEB_BROWSER=0
  JUCE_STANDALONE_APPLICATION=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_AU=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
# Static, position-independent, hidden visibility. The module targets are
# interface libraries whose sources would be compiled again into every
# consumer; hand consumers only their include paths and definitions.
function(vantide_finish_juce_library target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} SYSTEM INTERFACE
    $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} INTERFACE
    $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${target} PRIVATE -w)
endfunction()
vantide_finish_juce_library(vantide_juce)

# Hosts (programs and tests that load the built plug-in bundles) link the
# same library: it carries the hosting already, and the framework is compiled
# once per build.
add_library(vantide_juce_host ALIAS vantide_juce)

# For a juce_add_plugin target that links vantide_juce: vantide_juce already
# fixes JUCE_STANDALONE_APPLICATION (0, as a plug-in needs); drop the plug-in
# target's second definition of it.
function(vantide_plugin_uses_vantide_juce target)
  foreach(property COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(definitions ${target} ${property})
    list(FILTER definitions EXCLUDE REGEX "^JUCE_STANDALONE_APPLICATION=")
    set_property(TARGET ${target} PROPERTY ${property} ${definitions})
  endforeach()
endfunction()
