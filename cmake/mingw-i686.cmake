# 32-bit Windows: the program packagers ship.
set(PELGAR_MINGW_TRIPLE i686-w64-mingw32)
set(PELGAR_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
