# Lower optimisation for code that the audio thread never runs, for a shorter first build
# (scripts/run.sh on a fresh machine). The audio path keeps -O3: the engine, the processor and its
# output stage, and JUCE's modules that the audio thread runs (juce_core, juce_audio_basics,
# juce_audio_processors, juce_audio_devices, juce_audio_formats, juce_audio_utils, juce_dsp).
# Release builds only: the sanitized builds choose one level for everything.

# JUCE's message loop, data and window modules run only on the message thread, and the window ones
# draw just the frame around the page here (the standalone program's window and menu, the editor's
# message when the web view cannot start): the page itself runs in the web view's own processes.
# They are the largest part of a first build. At -O0, as in JUCE's own debug builds, they compile in
# about a third of the time that -O3 takes.
set(DAZIVE_JUCE_MESSAGE_THREAD_MODULES juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra)

# dazive_juce_message_thread_modules(target...): those modules compiled inside these targets at -O0.
function(dazive_juce_message_thread_modules)
  foreach(module ${DAZIVE_JUCE_MESSAGE_THREAD_MODULES})
    get_target_property(sources juce::${module} INTERFACE_SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    # after JUCE's own -O3 on the command line, so this one counts
    set_property(SOURCE ${sources} TARGET_DIRECTORY ${ARGN} APPEND PROPERTY
      COMPILE_OPTIONS $<$<CONFIG:Release>:-O0>)
  endforeach()
endfunction()

# dazive_message_thread_target(target): a target of ours whose code never runs on the audio thread
# (the page link's server: its own I/O thread and the message thread) at -O1.
function(dazive_message_thread_target target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
endfunction()

# dazive_one_source_in_release(target): the target's sources compiled as one (a unity build) in
# Release builds, where each of them would otherwise parse the same large JUCE headers again.
# Debug and sanitized builds keep one object per source, for their line tables and quick rebuilds.
function(dazive_one_source_in_release target)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()
