# Shared by the MinGW-w64 toolchain files: Debian's cross compilers with the
# win32 thread model (no winpthread DLL), everything linked statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PELGAR_MINGW_PROCESSOR})

set(_prefix ${PELGAR_MINGW_TRIPLE})
find_program(_gxx NAMES ${_prefix}-g++-win32 ${_prefix}-g++ REQUIRED)
find_program(_gcc NAMES ${_prefix}-gcc-win32 ${_prefix}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${_gxx})
set(CMAKE_C_COMPILER ${_gcc})  # GoogleTest's project asks for C too
set(CMAKE_RC_COMPILER ${_prefix}-windres)
set(CMAKE_AR ${_prefix}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_prefix}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${_prefix}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLLs beyond the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
