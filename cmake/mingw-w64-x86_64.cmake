# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# for std::thread and std::jthread). Tests run through Wine.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DQUENVALE_WINDOWS_DEPS_PREFIX="$(scripts/build-windows-deps | tail -n1)" ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(quenvale_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${quenvale_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${quenvale_mingw}-g++-posix)
set(CMAKE_ASM_COMPILER ${quenvale_mingw}-gcc-posix)
set(CMAKE_RC_COMPILER ${quenvale_mingw}-windres)
set(CMAKE_AR ${quenvale_mingw}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${quenvale_mingw}-gcc-ranlib-posix CACHE FILEPATH "Archive indexer")

# The libraries built by scripts/build-windows-deps (empty while building them).
set(QUENVALE_WINDOWS_DEPS_PREFIX "" CACHE PATH "Prefix of the Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENVALE_WINDOWS_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${quenvale_mingw})
if(QUENVALE_WINDOWS_DEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUENVALE_WINDOWS_DEPS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests start the Windows programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
