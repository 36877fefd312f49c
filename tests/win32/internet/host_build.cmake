# The WinINet adapter's tests from the Linux build: the test program is compiled with MinGW-w64
# (GoogleTest from Debian's sources) and run under Wine beside zov_wininet_peer, in a Wine
# prefix of its own. Without MinGW-w64 or Wine the test is not added.
find_program(ZOV_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(ZOV_MINGW_AR x86_64-w64-mingw32-ar)
find_program(ZOV_WINE wine)
set(ZOV_GTEST_SOURCES /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources")
if(NOT (ZOV_MINGW_CXX AND ZOV_MINGW_AR AND ZOV_WINE AND EXISTS
        ${ZOV_GTEST_SOURCES}/src/gtest-all.cc))
  message(STATUS "WinINet tests under Wine: off (MinGW-w64, Wine or GoogleTest's sources missing)")
  return()
endif()

set(win ${CMAKE_CURRENT_BINARY_DIR}/win32)
set(gtest ${ZOV_GTEST_SOURCES})
add_custom_command(
  OUTPUT ${win}/libgtest.a
  COMMAND ${CMAKE_COMMAND} -E make_directory ${win}
  COMMAND ${ZOV_MINGW_CXX} -std=c++20 -O1 -I${gtest}/include -I${gtest} -c
          ${gtest}/src/gtest-all.cc -o ${win}/gtest-all.o
  COMMAND ${ZOV_MINGW_CXX} -std=c++20 -O1 -I${gtest}/include -I${gtest} -c
          ${gtest}/src/gtest_main.cc -o ${win}/gtest_main.o
  COMMAND ${ZOV_MINGW_AR} rcs ${win}/libgtest.a ${win}/gtest-all.o ${win}/gtest_main.o
  COMMENT "GoogleTest for MinGW-w64")

set(sources
    ${PROJECT_SOURCE_DIR}/src/platform/win32/internet/wininet_internet.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/win32/internet/extra_ca_trust.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/utf8.cpp
    ${PROJECT_SOURCE_DIR}/tests/win32/internet/wininet_internet_test.cpp)
add_custom_command(
  OUTPUT ${win}/zov_wininet_tests.exe
  COMMAND ${ZOV_MINGW_CXX} -std=c++20 -O1 -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}/src
          -I${gtest}/include ${sources} ${win}/libgtest.a -static -lwininet -lcrypt32 -lws2_32
          -lpsapi -o ${win}/zov_wininet_tests.exe
  DEPENDS ${sources} ${win}/libgtest.a
          ${PROJECT_SOURCE_DIR}/src/platform/win32/internet/wininet_internet.h
          ${PROJECT_SOURCE_DIR}/src/platform/win32/internet/extra_ca_trust.h
          ${PROJECT_SOURCE_DIR}/src/platform/internet.h
  COMMENT "zov_wininet_tests.exe (MinGW-w64)")
add_custom_target(zov_wininet_tests ALL DEPENDS ${win}/zov_wininet_tests.exe)

add_test(NAME win32.internet
         COMMAND ${PROJECT_SOURCE_DIR}/tests/win32/run_with_peer.sh
                 $<TARGET_FILE:zov_wininet_peer> ${win}/zov_wininet_tests.exe)
set_tests_properties(win32.internet PROPERTIES TIMEOUT 300)
