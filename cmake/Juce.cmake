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

# VANTIDE_FRAMEWORK_HOSTING: the framework's plug-in hosting (VST3, LV2),
# which the command-line host, the validator battery and the bundle tests
# use. The ThreadSanitizer tree builds none of them and leaves it out.
option(VANTIDE_FRAMEWORK_HOSTING "Compile the framework's plug-in hosting (VST3, LV2)" ON)
if(VANTIDE_FRAMEWORK_HOSTING)
  set(vantide_framework_hosting 1)
else()
  set(vantide_framework_hosting 0)
endif()

# vantide_define_framework(<target>): the framework's modules compiled into
# the static library <target>.
function(vantide_define_framework target)
  add_library(${target} STATIC EXCLUDE_FROM_ALL)
  target_link_libraries(${target}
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
  target_compile_definitions(${target} PUBLIC
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_WEB_BROWSER=0
    JUCE_STANDALONE_APPLICATION=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_PLUGINHOST_VST3=${vantide_framework_hosting}
    JUCE_PLUGINHOST_AU=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=${vantide_framework_hosting}
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
  vantide_finish_juce_library(${target})
endfunction()

# VANTIDE_FRAMEWORK_FROM: another build tree of this project whose compiled
# framework (libvantide_juce.a) this tree links in place of compiling its
# own. The AddressSanitizer tree takes the normal tree's: AddressSanitizer
# and UndefinedBehaviorSanitizer check this project's code, which stays
# instrumented, and intercept every allocation and the C library's memory
# functions in the whole process, so the framework need not be compiled
# again. ThreadSanitizer needs every access instrumented: its tree compiles
# its own.
set(VANTIDE_FRAMEWORK_FROM "" CACHE PATH "A build tree whose compiled framework to link (none: compile it here)")
if(VANTIDE_FRAMEWORK_FROM)
  if(VANTIDE_SANITIZER MATCHES "thread")
    message(FATAL_ERROR "ThreadSanitizer needs the framework instrumented: leave VANTIDE_FRAMEWORK_FROM empty")
  endif()
  set(compiled ${VANTIDE_FRAMEWORK_FROM}/libvantide_juce.a)
  if(NOT EXISTS ${compiled})
    message(FATAL_ERROR "${compiled} is missing: build the target vantide_juce in ${VANTIDE_FRAMEWORK_FROM} first")
  endif()
  # Never built: it carries the framework's headers, definitions and links.
  vantide_define_framework(vantide_juce_settings)
  add_library(vantide_juce_compiled STATIC IMPORTED GLOBAL)
  set_target_properties(vantide_juce_compiled PROPERTIES IMPORTED_LOCATION ${compiled})
  get_target_property(framework_links vantide_juce_settings INTERFACE_LINK_LIBRARIES)
  add_library(vantide_juce INTERFACE)
  target_link_libraries(vantide_juce INTERFACE vantide_juce_compiled ${framework_links})
  target_include_directories(vantide_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:vantide_juce_settings,INCLUDE_DIRECTORIES>)
  target_compile_definitions(vantide_juce INTERFACE
    $<TARGET_PROPERTY:vantide_juce_settings,COMPILE_DEFINITIONS>)
else()
  vantide_define_framework(vantide_juce)
  # The compiled framework, which the AddressSanitizer tree takes from this one.
  add_custom_target(vantide_framework)
  add_dependencies(vantide_framework vantide_juce)
endif()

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
