# 32-bit Windows: the program packagers ship.
set(PELGAR_MINGW_TRIPLE i686-w64-mingw32)
set(PELGAR_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# The tests run under 32-bit Wine (tools/deps.sh sets up its loader).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
