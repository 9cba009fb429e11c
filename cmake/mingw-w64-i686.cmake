# i686 Windows (packages g++-mingw-w64-i686-posix and gcc-mingw-w64-i686-posix).
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
