# Cross build of the Windows programs with Debian's MinGW-w64 (64-bit, POSIX thread model).
# Used by the "windows" preset; `make windows` runs it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZOV_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${ZOV_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZOV_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZOV_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${ZOV_MINGW_TRIPLE}-gcc-ar-posix ${ZOV_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${ZOV_MINGW_TRIPLE}-gcc-ranlib-posix ${ZOV_MINGW_TRIPLE}-ranlib)

# Headers and libraries of the target come from the MinGW-w64 tree only; programs run here.
set(CMAKE_FIND_ROOT_PATH /usr/${ZOV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their runtime: no MinGW DLL has to travel with them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Wide-character Win32 functions, and nothing older than Windows 10's set of them.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Test programs run under Wine when it is installed (64-bit Wine is enough).
find_program(ZOV_WINE NAMES wine64 wine)
if(ZOV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
endif()
