# A manual page for each program, made by help2man from the program's own
# --help at build time, so that the two never drift apart.
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
include(GNUInstallDirs)

function(pyxton_manual_page target summary)
  # Sanitizer builds are not what anyone would package.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
  endif()
  # A cross-built program cannot be run to ask for its help.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(NOT HELP2MAN)
    message(STATUS "help2man missing: no manual page for ${target}")
    return()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  # -n keeps gzip's time stamp out, so the package is the same every build.
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --no-info --no-discard-stderr --section=1 --version-string=${PROJECT_VERSION}
            --name=${summary} --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target}
    VERBATIM)
  add_custom_target(${target}_manual_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
