# `cpack -G DEB` in a build folder makes a Debian package of everything the
# build installs: the programs, the desktop entry and the icon.
set(CPACK_PACKAGE_NAME pyxton)
set(CPACK_PACKAGE_VENDOR "Pyxton")
set(CPACK_PACKAGE_CONTACT "Pyxton developers <pyxton@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play chiptune music on a real AY-3-8910 chip over a serial port")
# Lines of the long description stay under 80 characters, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION
    "Pyxton streams chiptune music to an AY-3-8910 sound chip on a board attached
to a serial port, one 16-byte register packet every 20 ms: YM, VTX, PSG,
VGM/VGZ, FYM, ZX Spectrum tracker modules (PT2, PT3, STC, STP, ASC, SQT, PSC)
and AY files run on an emulated Z80, and register streams.
It comes as a window (pyxton), a headless player for machines without a
screen and for scripts (pyxton-play), a converter to register streams and
WAV (pyxton-convert) and a board in software that plays through the sound
output (pyxton-board).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Dependencies come from the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# What Debian asks of every package's documentation folder: the licence
# terms and a compressed changelog (-n: no time stamp inside).
include(GNUInstallDirs)
set(pyxton_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${pyxton_changelog}
  COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${pyxton_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(pyxton_changelog ALL DEPENDS ${pyxton_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${pyxton_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
