# Cross build for 32-bit Windows with Debian's mingw-w64 (i686-w64-mingw32).
# The win32 thread model of the compiler is taken when it is installed, so nothing links
# the pthread emulation library; everything else comes from the mingw sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(triple i686-w64-mingw32)
foreach(lang C CXX)
    if(lang STREQUAL "C")
        set(tool gcc)
    else()
        set(tool g++)
    endif()
    find_program(compiler_${lang} NAMES ${triple}-${tool}-win32 ${triple}-${tool} REQUIRED)
    set(CMAKE_${lang}_COMPILER ${compiler_${lang}})
endforeach()
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${triple}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
