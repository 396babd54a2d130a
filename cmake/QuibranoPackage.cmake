# What `make install` adds beyond the programs (the systemd user unit, the
# manual pages, the package documents) and `make package`: a Debian package
# through CPack.

# The user unit's folder under the prefix, where a user manager looks for
# units of /usr and /usr/local. For a prefix in the home folder give
# -DQUIBRANO_SYSTEMD_USER_UNIT_DIR=$HOME/.config/systemd/user.
set(QUIBRANO_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE STRING
    "Where the systemd user unit is installed (relative: under the prefix)")

# The unit starts the launcher by its installed path (a user manager's search
# path knows neither a home-folder prefix nor the launcher's folder), so it is
# written at install time, when `cmake --install --prefix` has had its say.
install(CODE "
  set(QUIBRANO_START \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quibrano-start\")
  configure_file(\"${PROJECT_SOURCE_DIR}/data/quibrano.service.in\"
                 \"${PROJECT_BINARY_DIR}/unit/quibrano.service\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/data/quibrano@.service.in\"
                 \"${PROJECT_BINARY_DIR}/unit/quibrano@.service\" @ONLY)")
# The template beside it: quibrano@NAME runs one board's instance.
install(FILES ${PROJECT_BINARY_DIR}/unit/quibrano.service ${PROJECT_BINARY_DIR}/unit/quibrano@.service
        DESTINATION ${QUIBRANO_SYSTEMD_USER_UNIT_DIR})

# Manual pages and the package's changelog, compressed the Debian way
# (gzip -9n: no name, no time stamp, the same bytes on every build).
find_program(QUIBRANO_GZIP gzip REQUIRED)
set(quibrano_compressed)
foreach(page quibrano quibrano-start quibrano-boardsim quibrano-remote)
  set(in ${PROJECT_SOURCE_DIR}/data/man/man1/${page}.1)
  set(out ${PROJECT_BINARY_DIR}/man/man1/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/man1
    COMMAND ${QUIBRANO_GZIP} -9n -c ${in} > ${out}
    DEPENDS ${in} VERBATIM)
  list(APPEND quibrano_compressed ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
set(changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND ${QUIBRANO_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog VERBATIM)
add_custom_target(quibrano_docs ALL DEPENDS ${quibrano_compressed} ${changelog})
install(FILES ${changelog} data/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quibrano)

# `make package`: build/package with the prefix /usr (see the Makefile).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quibrano)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quibrano maintainers <maintainers@users.noreply.c-seed-28aa267b.example>"
    CACHE STRING "The package's maintainer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "controller for a six-relay board on a serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "Quibrano switches a board of six relays with two contact inputs on a serial
port (or a USB serial adapter): by hand, by weekly or dated timer programs,
by the inputs, by seconds timers, by random windows and over the network.
It runs with a window or headless as a systemd user service, and keeps a
journal of every switch and its cause.
.
The package holds the controller, a virtual board for trying it without
hardware (quibrano-boardsim) and a command-line remote client
(quibrano-remote).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is exactly what dpkg-shlibdeps finds for the libraries the packaged
# programs link, each package once with its lowest version. Nothing is named
# by hand: a hand list goes stale (it once named a library no program links,
# so the package would not install). The window's platform plugins come with
# libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
