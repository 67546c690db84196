# Stand-in stubs for the packer's unit tests: the real stub's resource script
# linked into a program that does nothing, for i686 (PE32) and x86_64
# (PE32+), with base relocations behind the resources like the real stubs.
set(PACKER_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/packer_fixtures)
set(packer_fixture_files)
foreach(arch i686 x86_64)
  find_program(${arch}_WINDRES ${arch}-w64-mingw32-windres)
  find_program(${arch}_GCC NAMES ${arch}-w64-mingw32-gcc ${arch}-w64-mingw32-gcc-posix)
  if(NOT ${arch}_WINDRES OR NOT ${arch}_GCC)
    message(WARNING "mingw-w64 for ${arch} not found: the packer's PE tests will be skipped")
    continue()
  endif()
  if(arch STREQUAL "i686")
    set(entry _Start)
  else()
    set(entry Start)
  endif()
  set(out ${PACKER_FIXTURES}/stub_${arch}.exe)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKER_FIXTURES}
    COMMAND ${${arch}_WINDRES} -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/resources
            ${CMAKE_SOURCE_DIR}/resources/sfxstub.rc -O coff -o ${PACKER_FIXTURES}/res_${arch}.o
    COMMAND ${${arch}_GCC} -Os -s -nostdlib -mwindows -Wl,-e,${entry} -Wl,--dynamicbase
            ${CMAKE_CURRENT_SOURCE_DIR}/unit/packer/fixture_stub.c ${PACKER_FIXTURES}/res_${arch}.o -o ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/sfxstub.rc ${CMAKE_SOURCE_DIR}/resources/hand.cur
            ${CMAKE_SOURCE_DIR}/resources/texts.h ${CMAKE_SOURCE_DIR}/resources/switches_text.h
            ${CMAKE_SOURCE_DIR}/resources/resource_ids.h
            ${CMAKE_CURRENT_SOURCE_DIR}/unit/packer/fixture_stub.c
    VERBATIM)
  list(APPEND packer_fixture_files ${out})
endforeach()
add_custom_target(packer_fixtures DEPENDS ${packer_fixture_files})
add_dependencies(unit_packer packer_fixtures sfxpack)
target_link_libraries(unit_packer PRIVATE sfxpack_core)
target_compile_definitions(unit_packer PRIVATE
  PACKER_FIXTURES="${PACKER_FIXTURES}"
  SFXPACK_BINARY="$<TARGET_FILE:sfxpack>")
