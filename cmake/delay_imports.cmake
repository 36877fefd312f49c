# System libraries that most runs of the command-line programs never call are loaded at their
# first call, not when the program starts: each library imported the usual way is loaded (with
# what it imports in turn) before main, which under Wine costs tens of milliseconds a library.
# Each .def file names the functions the programs call; a function missing there falls back to
# the usual import, which the Windows suite's import check reports.
find_program(ZOV_DLLTOOL NAMES ${ZOV_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
set(zov_delay_dir ${PROJECT_BINARY_DIR}/delay_imports)
file(MAKE_DIRECTORY ${zov_delay_dir})
add_library(zov_delay_imports INTERFACE)
foreach(name user32 shell32 rstrtmgr ws2_32 crypt32 wininet)
  set(def ${CMAKE_CURRENT_LIST_DIR}/delay_imports/${name}.def)
  set(lib ${zov_delay_dir}/lib${name}_delay.a)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  execute_process(COMMAND ${ZOV_DLLTOOL} -d ${def} -y ${lib} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dlltool could not make ${lib}")
  endif()
  add_library(zov_delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(zov_delay_${name} PROPERTIES IMPORTED_LOCATION ${lib})
  target_link_libraries(zov_delay_imports INTERFACE zov_delay_${name})
endforeach()
# The loader of the delayed imports, from the MinGW-w64 runtime.
target_link_libraries(zov_delay_imports INTERFACE delayimp)
