# The release for Windows users: `cpack -G ZIP` in the packer's Windows
# build makes packages/sfxpack-<version>-win64.zip holding sfxpack.exe, both
# stubs (it finds them beside itself), the README, the example package file
# and the licence texts of what sfxpack.exe links in. The stubs come from
# the win32 and win64 builds: build those first.
set(SFX_STUB32 ${CMAKE_SOURCE_DIR}/build/win32/sfxstub.exe CACHE FILEPATH "the i686 stub to ship")
set(SFX_STUB64 ${CMAKE_SOURCE_DIR}/build/win64/sfxstub64.exe CACHE FILEPATH "the x86_64 stub to ship")
install(TARGETS sfxpack RUNTIME DESTINATION .)
install(FILES ${SFX_STUB32} ${SFX_STUB64} ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/examples/package.toml DESTINATION examples)
# Licences of what is linked in: libdeflate, zlib, toml++, and the MinGW-w64
# runtime with GCC's C++ runtime and winpthreads.
install(FILES ${SFX_LIBDEFLATE_DIR}/COPYING DESTINATION licences RENAME libdeflate.txt)
install(FILES /usr/share/doc/libz-mingw-w64-dev/copyright DESTINATION licences RENAME zlib.txt)
install(FILES /usr/share/doc/libtomlplusplus-dev/copyright DESTINATION licences RENAME tomlplusplus.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licences RENAME mingw-w64-runtime.txt)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licences RENAME gcc-runtime.txt)

set(CPACK_PACKAGE_NAME sfxpack)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
