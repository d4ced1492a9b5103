# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix
# thread model, so std::thread and std::mutex work).
#
# Libraries built for Windows by scripts/windows-deps.sh (Qt, lhasa, z80ex,
# GoogleTest) live in a cache outside the checkout; PYXTON_WIN_DEPS names it
# (a cache variable or an environment variable). Left unset, the script is
# asked where its cache is. Nothing is ever taken from the build machine's
# own /usr: a Linux header or library in a Windows program only fails late.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PYXTON_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PYXTON_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PYXTON_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PYXTON_MINGW_TRIPLE}-windres)
# The -posix wrappers of ar and ranlib understand the LTO plugin of the
# compiler they go with.
set(CMAKE_AR ${PYXTON_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${PYXTON_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT PYXTON_WIN_DEPS AND DEFINED ENV{PYXTON_WIN_DEPS})
  set(PYXTON_WIN_DEPS "$ENV{PYXTON_WIN_DEPS}")
endif()
if(NOT PYXTON_WIN_DEPS)
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps.sh" --print-prefix
    OUTPUT_VARIABLE PYXTON_WIN_DEPS
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE pyxton_deps_result)
  if(NOT pyxton_deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/windows-deps.sh --print-prefix failed; set PYXTON_WIN_DEPS")
  endif()
endif()
set(PYXTON_WIN_DEPS "${PYXTON_WIN_DEPS}" CACHE PATH
    "Prefix of the Windows libraries built by scripts/windows-deps.sh")
# try_compile projects read this file again without the cache.
set(ENV{PYXTON_WIN_DEPS} "${PYXTON_WIN_DEPS}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PYXTON_WIN_DEPS)

# Each library has a prefix of its own under the cache, so one of them can
# be rebuilt without touching the others.
set(pyxton_win_prefixes)
foreach(part qt lhasa z80ex gtest)
  list(APPEND pyxton_win_prefixes "${PYXTON_WIN_DEPS}/${part}")
endforeach()

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${PYXTON_MINGW_TRIPLE} ${pyxton_win_prefixes})
list(APPEND CMAKE_PREFIX_PATH ${pyxton_win_prefixes})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)

# Programs run on the build machine; everything else comes from the roots.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the Windows .pc files, never at the host's.
set(pyxton_pc_dirs /usr/${PYXTON_MINGW_TRIPLE}/lib/pkgconfig)
foreach(prefix IN LISTS pyxton_win_prefixes)
  list(APPEND pyxton_pc_dirs "${prefix}/lib/pkgconfig")
endforeach()
string(REPLACE ";" ":" pyxton_pc_dirs "${pyxton_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pyxton_pc_dirs}")
unset(ENV{PKG_CONFIG_PATH})
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH OFF)

# Qt's moc, rcc and uic run on the build machine: Debian's own, which match
# the cached Qt's version.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Prefix of the Qt host tools")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH
      "CMake packages of the Qt host tools")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QT_HOST_PATH QT_HOST_PATH_CMAKE_DIR)
