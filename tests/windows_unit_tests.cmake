# The portable unit tests built as Windows programs (i686 in the win32 build,
# x86_64 in the win64 build) and run by ctest under Wine, so that the modules
# meet the real Win32 calls in both of the stub's builds. An i686 program
# needs 32-bit Wine: where it cannot run, the runner says why and the test
# counts as skipped.
# googletest is cross-built from Debian's sources (/usr/src/googletest); every
# program is linked statically, so Wine needs no MinGW libraries.

set(SFX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "googletest sources for the Windows test programs")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${SFX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Every Windows test program runs through the Wine runner, in one prefix
# inside this build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh --prefix=${CMAKE_BINARY_DIR}/wineprefix)

# sfx_wine_unit_test(NAME SOURCES...): one gtest program, one ctest test.
# (One Wine start per program keeps the run short; the gtest output in the
# test log names every case.)
# sfx_wine_unit_test(NAME [DISPLAY] SOURCES...): DISPLAY for a program that
# opens windows (message boxes): it runs on a headless X server of its own
# (xvfb-run), since a test run has none and Wine shows no window without one,
# and in a prefix of its own: a prefix whose server the other tests started
# without a display keeps every later program of it windowless.
function(sfx_wine_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DISPLAY" "" "")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit)
  target_link_libraries(${name} PRIVATE sfx_core gtest gtest_main)
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wine)
  if(arg_DISPLAY)
    add_test(NAME wine.${name}
      COMMAND xvfb-run -a ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh --prefix=${CMAKE_BINARY_DIR}/wineprefix-${name}
              $<TARGET_FILE:${name}> --gtest_color=no)
  else()
    add_test(NAME wine.${name} COMMAND ${name} --gtest_color=no)
  endif()
  set_tests_properties(wine.${name} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endfunction()

# The decoder: every file of its folder is portable.
file(GLOB inflate_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/inflate/*.cpp)
if(inflate_sources)
  sfx_wine_unit_test(unit_inflate ${inflate_sources})
endif()

# The base: the folder cut and the system libraries (the other base tests
# use the native doubles). A library planted beside the program, which the
# system-library loader must never take.
sfx_wine_unit_test(unit_base unit/base/path_text_test.cpp unit/base/system_library_test.cpp)
add_library(sfxplanted SHARED unit/base/planted_library.c)
set_target_properties(sfxplanted PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wine)
target_link_options(sfxplanted PRIVATE -static-libgcc)
add_dependencies(unit_base sfxplanted)

# The package's command line, and temporary folders and tree removal against
# the real calls (read-only files, links, the temporary path as Windows gives
# it).
# The protected temporary folder's descriptor, as the system reads it.
sfx_wine_unit_test(unit_workflow unit/workflow/command_line_test.cpp unit/workflow/temp_folder_win32_test.cpp
                   unit/workflow/folder_security_test.cpp unit/workflow/folder_security_win32_test.cpp)
target_link_libraries(unit_workflow PRIVATE advapi32)

# The Windows-only user-interface and command pieces that need no dialog:
# the progress share and bevel, path joining, the wait-file test, the
# resolution of the command's program, and the boxes ReportStatus shows
# (which need a display).
sfx_wine_unit_test(unit_ui DISPLAY unit/ui/controls_and_command_win32_test.cpp)
