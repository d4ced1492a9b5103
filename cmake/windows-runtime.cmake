# Every program and test of the Windows build goes into one folder, bin/,
# with the DLLs it needs beside it, so that it starts there (under Wine too)
# and the release zip is that folder's programs and DLLs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# The compiler's runtime and zlib, where the compiler itself finds them.
set(PYXTON_WINDOWS_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(found "${found}" ABSOLUTE)
  if(NOT EXISTS "${found}")
    message(FATAL_ERROR "${dll} not found beside ${CMAKE_CXX_COMPILER}")
  endif()
  list(APPEND PYXTON_WINDOWS_DLLS "${found}")
endforeach()
file(COPY ${PYXTON_WINDOWS_DLLS} DESTINATION ${PROJECT_BINARY_DIR}/bin)

# Qt's DLLs, and the plugins Qt looks for in folders beside the program:
# without platforms/qwindows.dll no window opens.
function(pyxton_copy_qt_runtime)
  get_target_property(core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
  if(NOT core_dll)
    get_target_property(core_dll Qt6::Core IMPORTED_LOCATION)
  endif()
  get_filename_component(qt_bin "${core_dll}" DIRECTORY)
  get_filename_component(qt_prefix "${qt_bin}" DIRECTORY)
  set(qt_dlls ${qt_bin}/Qt6Core.dll ${qt_bin}/Qt6Gui.dll ${qt_bin}/Qt6Widgets.dll)
  file(COPY ${qt_dlls} DESTINATION ${PROJECT_BINARY_DIR}/bin)
  file(COPY ${qt_prefix}/plugins/platforms/qwindows.dll DESTINATION ${PROJECT_BINARY_DIR}/bin/platforms)
  if(EXISTS ${qt_prefix}/plugins/styles/qwindowsvistastyle.dll)
    file(COPY ${qt_prefix}/plugins/styles/qwindowsvistastyle.dll DESTINATION ${PROJECT_BINARY_DIR}/bin/styles)
  endif()
endfunction()
