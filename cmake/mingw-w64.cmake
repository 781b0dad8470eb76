# Cross build for 64-bit Windows with Debian's mingw-w64 (g++ 12 with the
# POSIX thread model, so that std::thread and std::mutex are available).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELLORAN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELLORAN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELLORAN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELLORAN_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELLORAN_MINGW_PREFIX})
# Programs come from the build machine; headers and libraries only from the
# mingw-w64 tree.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
