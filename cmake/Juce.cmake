# JUCE 7.0.5 from Debian, compiled once into static, position-independent
# libraries with hidden visibility. Targets link `vantide_juce` and include the
# module headers they use (<juce_core/juce_core.h> and so on).
#
# The modules are compiled once; the audio processors' module is compiled
# twice: with the framework's plug-in hosting (VST3, LV2), which the
# command-line host, the validator battery and the tests that load bundles
# use, and without it, for the plug-in's bundles, which host nothing. Which
# of the two a program or library gets depends on what links it: a target
# with the property VANTIDE_BUNDLE (vantide_plugin_uses_vantide_juce sets it
# on a plug-in's bundle targets) gets the framework without hosting, every
# other the framework with it. The libraries are only built when something
# links them.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
# Debian's modules use the system's PNG and JPEG libraries in place of the
# bundled ones; anything that links juce_graphics needs them.
pkg_check_modules(VANTIDE_JUCE_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg)

# VANTIDE_FRAMEWORK_HOSTING: the framework's plug-in hosting (VST3, LV2),
# which the command-line host, the validator battery and the bundle tests
# use. The ThreadSanitizer tree builds none of them and leaves it out.
option(VANTIDE_FRAMEWORK_HOSTING "Compile the framework's plug-in hosting (VST3, LV2)" ON)
if(VANTIDE_FRAMEWORK_HOSTING)
  set(vantide_framework_hosting 1)
else()
  set(vantide_framework_hosting 0)
endif()

# The modules, and the one whose sources are compiled in two ways.
set(vantide_juce_modules
  juce_core juce_events juce_data_structures juce_cryptography juce_audio_basics juce_audio_formats
  juce_dsp juce_graphics juce_gui_basics juce_gui_extra)
set(vantide_juce_processors juce_audio_processors)

# The hosting switches for a target that links vantide_juce: off for a
# plug-in's bundles, VANTIDE_FRAMEWORK_HOSTING for the rest.
set(vantide_juce_hosting "$<IF:$<BOOL:$<TARGET_PROPERTY:VANTIDE_BUNDLE>>,0,${vantide_framework_hosting}>")

# vantide_juce_settings: never built; it carries the modules' include paths,
# definitions, compile options and links for the libraries below and for
# every target that links vantide_juce.
add_library(vantide_juce_settings STATIC EXCLUDE_FROM_ALL)
foreach(module IN LISTS vantide_juce_modules vantide_juce_processors)
  target_link_libraries(vantide_juce_settings PRIVATE juce::${module})
endforeach()
target_link_libraries(vantide_juce_settings
  PUBLIC
    juce::juce_recommended_config_flags
    CURL::libcurl
    PkgConfig::VANTIDE_JUCE_IMAGE_LIBS
    Threads::Threads
    ${CMAKE_DL_LIBS})
target_compile_definitions(vantide_juce_settings PUBLIC
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_WEB_BROWSER=0
  JUCE_STANDALONE_APPLICATION=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_PLUGINHOST_AU=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# vantide_compile_juce(<target> <hosting 0|1> <module>...): the modules'
# sources compiled into the object library <target>: position-independent,
# hidden visibility, with the settings above.
function(vantide_compile_juce target hosting)
  set(sources)
  foreach(module IN LISTS ARGN)
    get_target_property(module_sources juce::${module} INTERFACE_SOURCES)
    list(APPEND sources ${module_sources})
  endforeach()
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${sources})
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:vantide_juce_settings,INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:vantide_juce_settings,COMPILE_DEFINITIONS>
    JUCE_PLUGINHOST_VST3=${hosting}
    JUCE_PLUGINHOST_LV2=${hosting})
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:vantide_juce_settings,COMPILE_OPTIONS> -w)
  # The same code in every optimised build type (RelWithDebInfo's flags, in
  # place of Release's -O3 without line tables): a Release tree that links
  # the framework another tree compiled (VANTIDE_FRAMEWORK_FROM) makes the
  # bundles it would make with its own. A sanitizer tree keeps its own flags.
  if(NOT VANTIDE_SANITIZER)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O2 -g1>)
  endif()
endfunction()

# VANTIDE_FRAMEWORK_FROM: another build tree of this project whose compiled
# framework (libvantide_juce_hosting.a, libvantide_juce_plugin.a) this tree
# links in place of compiling its own. That tree is an optimised one without
# sanitizers (the framework's code is the same in every optimised build
# type). A Release tree (scripts/install from scripts/test-installed) then
# makes the bundles its own framework would give, so it takes one compiled
# by the same compiler in an optimised build type. The AddressSanitizer tree
# takes the normal tree's: AddressSanitizer and UndefinedBehaviorSanitizer
# check this project's code, which stays instrumented, and intercept every
# allocation and the C library's memory functions in the whole process, so
# the framework need not be compiled again; so does the fuzz tree, built by
# clang (the two compilers share the C++ ABI and the standard library).
# ThreadSanitizer needs every access instrumented: its tree compiles its own.
set(VANTIDE_FRAMEWORK_FROM "" CACHE PATH "A build tree whose compiled framework to link (none: compile it here)")
if(VANTIDE_FRAMEWORK_FROM)
  if(VANTIDE_SANITIZER MATCHES "thread")
    message(FATAL_ERROR "ThreadSanitizer needs the framework instrumented: leave VANTIDE_FRAMEWORK_FROM empty")
  endif()
  load_cache(${VANTIDE_FRAMEWORK_FROM} READ_WITH_PREFIX from_ CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER VANTIDE_SANITIZER)
  set(optimised RelWithDebInfo Release MinSizeRel)
  if(from_VANTIDE_SANITIZER OR NOT from_CMAKE_BUILD_TYPE IN_LIST optimised)
    message(FATAL_ERROR "${VANTIDE_FRAMEWORK_FROM} is a ${from_CMAKE_BUILD_TYPE} tree (sanitizers: "
      "'${from_VANTIDE_SANITIZER}'): its framework is not the one an optimised tree compiles")
  endif()
  if(NOT VANTIDE_SANITIZER AND (NOT CMAKE_BUILD_TYPE IN_LIST optimised OR NOT from_CMAKE_CXX_COMPILER STREQUAL CMAKE_CXX_COMPILER))
    message(FATAL_ERROR "${VANTIDE_FRAMEWORK_FROM} compiled its framework with ${from_CMAKE_CXX_COMPILER} in "
      "${from_CMAKE_BUILD_TYPE}: not what this ${CMAKE_BUILD_TYPE} tree would compile with ${CMAKE_CXX_COMPILER}")
  endif()
  foreach(kind hosting plugin)
    set(compiled ${VANTIDE_FRAMEWORK_FROM}/libvantide_juce_${kind}.a)
    if(NOT EXISTS ${compiled})
      message(FATAL_ERROR "${compiled} is missing: build the target vantide_framework in ${VANTIDE_FRAMEWORK_FROM} first")
    endif()
  endforeach()
  add_library(vantide_juce_plugin STATIC IMPORTED GLOBAL)
  set_target_properties(vantide_juce_plugin PROPERTIES IMPORTED_LOCATION ${VANTIDE_FRAMEWORK_FROM}/libvantide_juce_plugin.a)
  if(VANTIDE_FRAMEWORK_HOSTING)
    add_library(vantide_juce_hosting STATIC IMPORTED GLOBAL)
    set_target_properties(vantide_juce_hosting PROPERTIES IMPORTED_LOCATION ${VANTIDE_FRAMEWORK_FROM}/libvantide_juce_hosting.a)
  else()
    add_library(vantide_juce_hosting ALIAS vantide_juce_plugin)
  endif()
else()
  # The modules once; the audio processors with hosting and without.
  vantide_compile_juce(vantide_juce_modules_objects ${vantide_framework_hosting} ${vantide_juce_modules})
  vantide_compile_juce(vantide_juce_processors_plugin 0 ${vantide_juce_processors})
  add_library(vantide_juce_plugin STATIC EXCLUDE_FROM_ALL
    $<TARGET_OBJECTS:vantide_juce_modules_objects> $<TARGET_OBJECTS:vantide_juce_processors_plugin>)
  if(VANTIDE_FRAMEWORK_HOSTING)
    vantide_compile_juce(vantide_juce_processors_hosting 1 ${vantide_juce_processors})
    add_library(vantide_juce_hosting STATIC EXCLUDE_FROM_ALL
      $<TARGET_OBJECTS:vantide_juce_modules_objects> $<TARGET_OBJECTS:vantide_juce_processors_hosting>)
  else()
    add_library(vantide_juce_hosting ALIAS vantide_juce_plugin)
  endif()
  # The compiled framework, which other trees take from this one.
  add_custom_target(vantide_framework)
  add_dependencies(vantide_framework vantide_juce_plugin vantide_juce_hosting)
endif()

# What targets link: the headers, definitions and links of the framework, and
# the compiled framework that suits the target linked.
add_library(vantide_juce INTERFACE)
get_target_property(framework_links vantide_juce_settings INTERFACE_LINK_LIBRARIES)
target_link_libraries(vantide_juce INTERFACE
  $<IF:$<BOOL:$<TARGET_PROPERTY:VANTIDE_BUNDLE>>,vantide_juce_plugin,vantide_juce_hosting>
  ${framework_links})
target_include_directories(vantide_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:vantide_juce_settings,INCLUDE_DIRECTORIES>)
target_compile_definitions(vantide_juce INTERFACE
  $<TARGET_PROPERTY:vantide_juce_settings,COMPILE_DEFINITIONS>
  JUCE_PLUGINHOST_VST3=${vantide_juce_hosting}
  JUCE_PLUGINHOST_LV2=${vantide_juce_hosting})

# True in `result` when a target linking `libs` compiles with the framework's
# headers (a public dependency, at any depth, on vantide_juce).
function(vantide_sees_juce result)
  set(seen)
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending lib)
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      set(lib ${aliased})
    endif()
    if(lib STREQUAL "vantide_juce")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${lib} TYPE)
    set(property INTERFACE_LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE")
      set(property LINK_LIBRARIES)
    endif()
    get_target_property(deps ${lib} ${property})
    if(deps)
      # What a static library links privately reaches only the link line.
      list(FILTER deps EXCLUDE REGEX "^\\$<LINK_ONLY:")
      list(APPEND pending ${deps})
    endif()
  endwhile()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

# For a juce_add_plugin target that links vantide_juce: vantide_juce already
# fixes JUCE_STANDALONE_APPLICATION (0, as a plug-in needs); drop the plug-in
# target's second definition of it. Its bundles link the framework without
# plug-in hosting and export only their entry points: everything else stays
# inside the library (a host may load several plug-ins built with the
# framework, and its own copies of the LV2 hosting libraries, without their
# symbols binding to each other's), and nothing in it has unique binding, so
# that a host can unload the library and load it again.
function(vantide_plugin_uses_vantide_juce target)
  foreach(property COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(definitions ${target} ${property})
    list(FILTER definitions EXCLUDE REGEX "^JUCE_STANDALONE_APPLICATION=")
    set_property(TARGET ${target} PROPERTY ${property} ${definitions})
  endforeach()
  set_target_properties(${target} PROPERTIES VANTIDE_BUNDLE ON)
  foreach(format VST3 LV2)
    if(TARGET ${target}_${format})
      set_target_properties(${target}_${format} PROPERTIES VANTIDE_BUNDLE ON)
      set(exports ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/exports/${format}.map)
      target_link_options(${target}_${format} PRIVATE -Wl,--version-script=${exports})
      set_property(TARGET ${target}_${format} APPEND PROPERTY LINK_DEPENDS ${exports})
    endif()
  endforeach()
endfunction()
