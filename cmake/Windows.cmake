# What the Windows build needs beyond the toolchain file (cmake/mingw-w64.cmake).
#
# DAZIVE_WINDOWS_DEPS: the prefix where scripts/windows-libs.sh installed libpng and libjpeg, which
# Debian's JUCE expects from the system (its bundled copies are removed).
set(DAZIVE_WINDOWS_DEPS "$ENV{DAZIVE_WINDOWS_DEPS}" CACHE PATH "libpng and libjpeg cross-built for MinGW")
if(NOT EXISTS "${DAZIVE_WINDOWS_DEPS}/lib/libpng16.a" OR NOT EXISTS "${DAZIVE_WINDOWS_DEPS}/lib/libjpeg.a")
  message(FATAL_ERROR "no libpng/libjpeg for MinGW in '${DAZIVE_WINDOWS_DEPS}': run scripts/windows-libs.sh")
endif()
add_library(dazive_windows_image_libs INTERFACE)
target_include_directories(dazive_windows_image_libs SYSTEM INTERFACE ${DAZIVE_WINDOWS_DEPS}/include)
target_link_libraries(dazive_windows_image_libs INTERFACE
  ${DAZIVE_WINDOWS_DEPS}/lib/libpng16.a ${DAZIVE_WINDOWS_DEPS}/lib/libjpeg.a
  /usr/x86_64-w64-mingw32/lib/libz.a)

# Boost is header-only for the page link; its Debian headers are the same for every target, but
# /usr/include itself must stay out of MinGW's search path (glibc's headers live there too).
set(DAZIVE_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${DAZIVE_BOOST_INCLUDE})
file(CREATE_LINK /usr/include/boost ${DAZIVE_BOOST_INCLUDE}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${DAZIVE_BOOST_INCLUDE})
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

# No DLLs of MinGW's beside the deliverables: the C and C++ run times and winpthread go inside.
add_link_options(-static -static-libgcc -static-libstdc++)
# Release binaries without their symbol tables (about half of each file).
add_link_options($<$<CONFIG:Release>:-s>)
