# Warnings for our own targets (JUCE's modules get their own flags from JUCE).
function(dazive_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Wno-float-conversion)
endfunction()

# The two engines (C++ and the page's script) must agree bit for bit where the arithmetic allows:
# no fused multiply-add, no reassociation.
set(DAZIVE_FP_FLAGS -ffp-contract=off -fno-fast-math)
