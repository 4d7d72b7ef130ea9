# The one set of warnings for the project's own code, on every target.
set(DAZIVE_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wno-float-conversion)

# dazive_warnings(target): the warnings on every source of `target`.
# dazive_warnings(target SOURCES a.cpp ...): on those sources only, for targets that compile JUCE's
# modules beside ours (JUCE's sources get JUCE's own flags).
function(dazive_warnings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  if(NOT arg_SOURCES)
    target_compile_options(${target} PRIVATE ${DAZIVE_WARNING_FLAGS})
    return()
  endif()
  list(FILTER arg_SOURCES INCLUDE REGEX "\\.(c|cpp)$")
  set_source_files_properties(${arg_SOURCES} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "${DAZIVE_WARNING_FLAGS}")
endfunction()

# The two engines (C++ and the page's script) must agree bit for bit where the arithmetic allows:
# no fused multiply-add, no reassociation.
set(DAZIVE_FP_FLAGS -ffp-contract=off -fno-fast-math)
