# Korvane.dll for 32-bit x86 Windows; its tests run under wine (wine32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KORVANE_WINE wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
