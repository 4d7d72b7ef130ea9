# Lower optimisation for code that the audio thread never runs, for a shorter first build
# (scripts/run.sh on a fresh machine). The audio path keeps -O3: the engine, the processor and its
# output stage, and JUCE's modules that the audio thread runs (juce_core, juce_audio_basics,
# juce_audio_processors, juce_audio_devices, juce_audio_formats, juce_audio_utils, juce_dsp).
# Release builds only: the sanitized builds choose one level for everything.

# JUCE's message loop, data and window modules run only on the message thread, and the window ones
# draw just the frame around the page here (the standalone program's window and menu, the editor's
# message when the web view cannot start): the page itself runs in the web view's own processes.
# They are the largest part of a first build. The window modules compile at -O0, as in JUCE's own
# debug builds, in about half the time that -O3 takes; the message loop and data modules at -O1,
# which is all that -O0 would save for them.
set(DAZIVE_JUCE_WINDOW_MODULES juce_graphics juce_gui_basics juce_gui_extra)
set(DAZIVE_JUCE_MESSAGE_MODULES juce_events juce_data_structures)

# dazive_juce_module_sources_at(level module... TARGETS target...): those JUCE modules compiled
# inside these targets at that level (Release builds).
function(dazive_juce_module_sources_at level)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TARGETS")
  foreach(module ${arg_UNPARSED_ARGUMENTS})
    get_target_property(sources juce::${module} INTERFACE_SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    # after JUCE's own -O3 on the command line, so this one counts
    set_property(SOURCE ${sources} TARGET_DIRECTORY ${arg_TARGETS} APPEND PROPERTY
      COMPILE_OPTIONS $<$<CONFIG:Release>:${level}>)
  endforeach()
endfunction()

# dazive_juce_message_thread_modules(target...): JUCE's message-thread modules compiled inside
# these targets at the levels above.
function(dazive_juce_message_thread_modules)
  dazive_juce_module_sources_at(-O0 ${DAZIVE_JUCE_WINDOW_MODULES} TARGETS ${ARGN})
  dazive_juce_module_sources_at(-O1 ${DAZIVE_JUCE_MESSAGE_MODULES} TARGETS ${ARGN})
endfunction()

# dazive_message_thread_target(target [level]): a target of ours whose code never runs on the audio
# thread (the editor, the page link's server) at -O1, or at the level given, in Release builds.
function(dazive_message_thread_target target)
  set(level -O1)
  if(ARGC GREATER 1)
    set(level ${ARGV1})
  endif()
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:${level}>)
endfunction()

# dazive_one_source_in_release(target): the target's sources compiled as one (a unity build) in
# Release builds, where each of them would otherwise parse the same large JUCE headers again.
# Debug and sanitized builds keep one object per source, for their line tables and quick rebuilds.
function(dazive_one_source_in_release target)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()

# dazive_format_wrappers_o1(target...): JUCE's format wrappers (the VST3, LV2 and standalone
# clients) at -O1 in the folder of these format targets. Their work per block is handing the host's
# buffers, events and parameter changes to the processor, which keeps -O3: played in jalv, the LV2
# plug-in took as much CPU with its wrapper at -O1 as at -O3 (within 3 %).
function(dazive_format_wrappers_o1)
  dazive_juce_module_sources_at(-O1 juce_audio_plugin_client_VST3 TARGETS ${ARGN})
endfunction()
