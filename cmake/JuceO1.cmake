# JUCE's message loop, data and window modules run only on the message thread, and the window ones
# draw just the frame around the page here (the standalone program's window and menu, the editor's
# message when the web view cannot start): the page itself runs in the web view's own processes.
# They are the largest part of a first build, and at -O1 instead of JUCE's -O3 they compile in about
# half the time with nothing on the audio path at stake. The modules that the audio thread runs
# (juce_core, juce_audio_basics, juce_dsp's convolution, juce_audio_devices, the processor and its
# players, the format wrappers) and the engine keep -O3.
set(DAZIVE_JUCE_MESSAGE_THREAD_MODULES juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra)

# dazive_juce_message_thread_o1(target...): those modules compiled inside these targets at -O1.
function(dazive_juce_message_thread_o1)
  foreach(module ${DAZIVE_JUCE_MESSAGE_THREAD_MODULES})
    get_target_property(sources juce::${module} INTERFACE_SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    # after JUCE's own -O3 on the command line, so this one counts
    set_property(SOURCE ${sources} TARGET_DIRECTORY ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -O1)
  endforeach()
endfunction()
