# The libraries of the Windows build. Debian ships MinGW-w64 builds of zlib and libgcrypt; SQLite
# and libdeflate are compiled here from Debian's own source packages (scripts/debian-sources puts
# them in ZOV_DEBIAN_SOURCES), and GoogleTest from Debian's googletest sources. The targets carry
# the names the Linux build finds, so the folders link the same names on both systems.
set(ZOV_DEBIAN_SOURCES ${PROJECT_SOURCE_DIR}/build/debian-src CACHE PATH
    "Debian source packages for the Windows build (scripts/debian-sources)")

find_package(Threads REQUIRED)
# zlib is linked into the programs: Windows has no zlib1.dll of its own (Wine ships one, which
# would hide a program that needs it).
find_library(ZOV_ZLIB_STATIC NAMES libz.a REQUIRED)
find_path(ZOV_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${ZOV_ZLIB_STATIC}
                      INTERFACE_INCLUDE_DIRECTORIES ${ZOV_ZLIB_INCLUDE})

# SQLite: the amalgamation made from Debian's sqlite3 source package.
set(sqlite_dir ${ZOV_DEBIAN_SOURCES}/sqlite)
if(NOT EXISTS ${sqlite_dir}/sqlite3.c)
  message(FATAL_ERROR "No SQLite amalgamation in ${sqlite_dir}: run scripts/debian-sources")
endif()
add_library(zov_sqlite3 STATIC ${sqlite_dir}/sqlite3.c)
target_include_directories(zov_sqlite3 SYSTEM PUBLIC ${sqlite_dir})
target_compile_definitions(zov_sqlite3 PUBLIC SQLITE_THREADSAFE=1 PRIVATE SQLITE_OMIT_LOAD_EXTENSION
                           SQLITE_DQS=0 SQLITE_DEFAULT_FOREIGN_KEYS=0)
target_compile_options(zov_sqlite3 PRIVATE -w -O2)
add_library(SQLite::SQLite3 ALIAS zov_sqlite3)

# libdeflate from Debian's source package: the library's own C files, x86 routines included.
set(deflate_dir ${ZOV_DEBIAN_SOURCES}/libdeflate)
file(GLOB deflate_sources ${deflate_dir}/lib/*.c ${deflate_dir}/lib/x86/*.c)
if(NOT deflate_sources)
  message(FATAL_ERROR "No libdeflate sources in ${deflate_dir}: run scripts/debian-sources")
endif()
add_library(zov_libdeflate STATIC ${deflate_sources})
target_include_directories(zov_libdeflate SYSTEM PUBLIC ${deflate_dir})
target_compile_options(zov_libdeflate PRIVATE -w -O2)
add_library(PkgConfig::DEFLATE ALIAS zov_libdeflate)

include(${CMAKE_CURRENT_LIST_DIR}/delay_imports.cmake)

# libgcrypt (Ed25519 checks) and its libgpg-error, Debian's MinGW-w64 builds. Its random gatherer
# imports window functions the programs never reach; they come from the delayed imports.
find_library(ZOV_GCRYPT_LIB NAMES libgcrypt.a gcrypt REQUIRED)
find_library(ZOV_GPG_ERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
find_path(ZOV_GCRYPT_INCLUDE gcrypt.h REQUIRED)
add_library(zov_gcrypt INTERFACE)
target_include_directories(zov_gcrypt SYSTEM INTERFACE ${ZOV_GCRYPT_INCLUDE})
target_link_libraries(zov_gcrypt INTERFACE ${ZOV_GCRYPT_LIB} ${ZOV_GPG_ERROR_LIB} zov_delay_imports)

# GoogleTest built from Debian's sources with the cross compiler.
set(gtest_src /usr/src/googletest)
if(EXISTS ${gtest_src}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${gtest_src} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -w)
      if(NOT TARGET GTest::${t})
        add_library(GTest::${t} ALIAS ${t})
      endif()
    endif()
  endforeach()
endif()
