# Korvane.dll for x86-64 Windows; its tests run under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORVANE_WINE wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
