# DAZIVE_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer on every target (JUCE's modules
# included, since they compile inside our targets), plus libFuzzer's coverage hooks so that the fuzz
# targets in fuzz/ link against the same objects. Needs clang (scripts/sanitize.sh sets it up).
option(DAZIVE_SANITIZE "Build with ASan, UBSan and libFuzzer coverage (clang only)" OFF)

set(DAZIVE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

if(DAZIVE_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DAZIVE_SANITIZE needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(${DAZIVE_SANITIZE_FLAGS} -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
endif()

# Takes the sanitizers off one target. For dazive-webview: a thin C program over GTK and WebKitGTK,
# whose own allocations for the process's lifetime would drown the leak checker in reports that are
# not ours, and whose page runs in WebKit's uninstrumented child processes anyway.
function(dazive_unsanitized target)
  if(NOT DAZIVE_SANITIZE)
    return()
  endif()
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(REMOVE_ITEM options ${DAZIVE_SANITIZE_FLAGS} -fsanitize=fuzzer-no-link -fsanitize=address,undefined)
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()

# Exceptions in code that is not ours, applied to the one JUCE source that holds it so that nothing
# else is rebuilt. Called once every target exists.
function(dazive_sanitizer_exceptions)
  if(NOT DAZIVE_SANITIZE)
    return()
  endif()
  set(targets)
  foreach(target Dazive dazive_vst3host)
    if(TARGET ${target})
      list(APPEND targets ${target})
    endif()
  endforeach()
  # The plug-in modules take the sanitizers' run time from the program that loads them (our test
  # hosts, themselves sanitized), so their references to it stay open: JUCE links them with
  # --no-undefined, which -z undefs, coming after it, lifts.
  foreach(module Dazive_VST3 Dazive_LV2)
    if(TARGET ${module})
      target_link_options(${module} PRIVATE -Wl,-z,undefs)
    endif()
  endforeach()
  get_target_property(juce_core_sources juce::juce_core INTERFACE_SOURCES)
  list(FILTER juce_core_sources INCLUDE REGEX "juce_core\\.cpp$")
  set_source_files_properties(${juce_core_sources} TARGET_DIRECTORY ${targets} PROPERTIES
    COMPILE_OPTIONS "-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/ubsan-ignore.txt")
endfunction()
