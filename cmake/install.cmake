# Installation (cmake --install, GNU directory layout), the systemd units and the Debian
# package (cpack -G DEB).
#
#   cmake --install build --prefix /usr/local          # or DESTDIR=stage ... --prefix /usr
#   (cd build && cpack -G DEB)                         # orvane_<version>-1_<arch>.deb
include(GNUInstallDirs)

# systemd looks in lib/systemd/system below /usr and /usr/local alike.
set(ORVANE_SYSTEMD_UNIT_DIR "lib/systemd/system"
    CACHE STRING "Where the systemd units go (relative to the prefix, or absolute)")
set(ORVANE_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/orvane")
set(ORVANE_DATA_DIR "${CMAKE_INSTALL_DATADIR}/orvane")

install(TARGETS orvaned RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
if(TARGET orvanectl)
  install(TARGETS orvanectl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET orvane-web)
  install(TARGETS orvane-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/systemd/orvane-web@.service
          DESTINATION ${ORVANE_SYSTEMD_UNIT_DIR})
endif()
if(TARGET gamesim)
  # The simulator is a real tool for dry runs; installed under a name of the project's own.
  install(PROGRAMS $<TARGET_FILE:gamesim> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME orvane-gamesim)
  # Stripped like the installed targets when the install strips (cpack, --strip).
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\"
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvane-gamesim\")
    endif()")
endif()

# Manual pages, compressed as Debian ships them (man reads both forms). The pages of other
# parts of the tree are installed once they are there.
find_program(ORVANE_GZIP gzip REQUIRED)
set(orvane_man_pages "")
foreach(page IN ITEMS orvaned.8 orvanectl.1 orvane.con.5 orvane-web.1)
  set(source ${CMAKE_SOURCE_DIR}/man/${page})
  if(NOT EXISTS ${source})
    continue()
  endif()
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${ORVANE_GZIP} -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing man/${page}"
    VERBATIM)
  list(APPEND orvane_man_pages ${compressed})
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(orvane_man ALL DEPENDS ${orvane_man_pages})

if(EXISTS ${CMAKE_SOURCE_DIR}/contrib/bash-completion/orvanectl)
  install(FILES ${CMAKE_SOURCE_DIR}/contrib/bash-completion/orvanectl
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/systemd/orvaned@.service
        DESTINATION ${ORVANE_SYSTEMD_UNIT_DIR})

install(PROGRAMS ${CMAKE_SOURCE_DIR}/contrib/alerts/webhook-curl
                 ${CMAKE_SOURCE_DIR}/contrib/alerts/mail-sendmail
        DESTINATION ${ORVANE_DATA_DIR}/alerts)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/fail2ban/filter.d/orvaned.conf
        DESTINATION ${ORVANE_DATA_DIR}/fail2ban/filter.d)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/fail2ban/jail.d/orvaned.conf
        DESTINATION ${ORVANE_DATA_DIR}/fail2ban/jail.d)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/README ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${ORVANE_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/instance.conf DESTINATION ${ORVANE_DOC_DIR}/examples)

# The Debian package. Its dependencies on shared libraries come from dpkg-shlibdeps; the
# maintainer scripts create the system user the units run as.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Orvane developers")
set(CPACK_PACKAGE_CONTACT "Orvane maintainers <orvane-support@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "supervisor and remote administration of a game server")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvane.example.org/")
# The summary above is the synopsis line; these are the lines below it (one string).
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "orvaned supervises one dedicated game server: it writes the game's\n"
       "configuration, starts it, restarts it after a crash and stops it, and\n"
       "serves remote administrators over TCP. The package holds the daemon with\n"
       "its systemd template unit, the command-line admin client orvanectl, the\n"
       "game server simulator orvane-gamesim for dry runs, alert programs and a\n"
       "fail2ban filter.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "curl, msmtp-mta, fail2ban")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
