# What `cmake --install` puts in place, and the Debian package CPack makes of it
# (scripts/package).
include(GNUInstallDirs)

# Debian wants manual pages compressed, reproducibly (-n: no name, no time stamp).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(TARNWICK_MAN_PAGE ${PROJECT_BINARY_DIR}/tarnwick.1.gz)
add_custom_command(
  OUTPUT ${TARNWICK_MAN_PAGE}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/tarnwick.1 > ${TARNWICK_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/tarnwick.1
  VERBATIM)
add_custom_target(tarnwick_man_page ALL DEPENDS ${TARNWICK_MAN_PAGE})

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TARNWICK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/completion/tarnwick.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarnwick)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR tarnwick)
# Whoever builds a package for others names themselves here (-DTARNWICK_PACKAGE_CONTACT=...).
set(TARNWICK_PACKAGE_CONTACT "tarnwick maintainers <tarnwick@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "user and ssh key manager for a fleet of Linux servers")
set(CPACK_PACKAGE_DESCRIPTION
    "A full-screen terminal program that manages the user accounts and SSH authorized keys of a
fleet of Linux servers over the OpenSSH client: a matrix of accounts against keyring keys,
scans, pings, reboots, a patch-history heatmap and home directory audits. Sudo passwords are
stored sealed under a master password.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Appended to what dpkg-shlibdeps finds in the binary: the programs it runs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssh-client")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iputils-ping, curl")
include(CPack)
