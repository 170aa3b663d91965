# 64-bit Windows: the same program, for running the tests under wine64 (this
# machine cannot run 32-bit code).
set(PELGAR_MINGW_TRIPLE x86_64-w64-mingw32)
set(PELGAR_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
