# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix-threads variant, which
# carries std::thread and the POSIX clock calls of winpthreads).
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(UZE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${UZE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UZE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${UZE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${UZE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs run under Wine or on a Windows machine without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests are run under Wine when CMake itself runs them (gtest discovery is not used for them).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
