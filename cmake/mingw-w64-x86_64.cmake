# Cross-builds the Windows program (x86-64) on Debian with mingw-w64.
# The POSIX-threads variant of the compiler: the win32-threads one of GCC 12
# ships a libstdc++ without <thread>, <mutex> and <condition_variable>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no libstdc++, libgcc or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine runs the .exe on the build machine, for CTest and the demo target.
find_program(PAGEPLAN_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(PAGEPLAN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PAGEPLAN_WINE})
endif()
