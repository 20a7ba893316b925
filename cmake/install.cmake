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

# The systemd units name the programs by the directories of this installation, which are
# known only when it runs (`--prefix`, or cpack's /usr): each unit is made from its
# template in systemd/ by the installation, then installed.
function(orvane_install_unit unit)
  set(made ${CMAKE_BINARY_DIR}/systemd/${unit})
  install(CODE "
    foreach(dir IN ITEMS SBINDIR BINDIR)
      set(relative \"\${CMAKE_INSTALL_\${dir}}\")
      if(NOT relative)
        set(relative \"${CMAKE_INSTALL_SBINDIR}\")
        if(dir STREQUAL BINDIR)
          set(relative \"${CMAKE_INSTALL_BINDIR}\")
        endif()
      endif()
      if(IS_ABSOLUTE \"\${relative}\")
        set(ORVANE_\${dir} \"\${relative}\")
      else()
        set(ORVANE_\${dir} \"\${CMAKE_INSTALL_PREFIX}/\${relative}\")
      endif()
    endforeach()
    configure_file(\"${CMAKE_SOURCE_DIR}/systemd/${unit}\" \"${made}\" @ONLY)
  ")
  install(FILES ${made} DESTINATION ${ORVANE_SYSTEMD_UNIT_DIR})
endfunction()

# Compressed copies of text files (man pages, the changelog), made by the installation
# from the sources, so that installing needs no earlier build of them.
function(orvane_install_gzip source made destination)
  install(CODE "
    get_filename_component(dir \"${made}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    execute_process(COMMAND \"${ORVANE_GZIP}\" -9 -n -c \"${source}\"
                    OUTPUT_FILE \"${made}\" RESULT_VARIABLE zipped)
    if(NOT zipped EQUAL 0)
      message(FATAL_ERROR \"Could not compress ${source}\")
    endif()
  ")
  install(FILES ${made} DESTINATION ${destination})
endfunction()
find_program(ORVANE_GZIP gzip REQUIRED)

# `cmake --install` does not build: after a build of some targets only (scripts/demo.sh
# builds what it runs), the installation first builds the programs it installs that are not
# there yet.
set(orvane_installed_programs orvaned)
foreach(program IN ITEMS orvanectl orvane-web gamesim)
  if(TARGET ${program})
    list(APPEND orvane_installed_programs ${program})
  endif()
endforeach()
set(orvane_program_files "")
foreach(program IN LISTS orvane_installed_programs)
  list(APPEND orvane_program_files "$<TARGET_FILE:${program}>")
endforeach()
install(CODE "
  set(orvane_missing \"\")
  set(orvane_programs \"${orvane_installed_programs}\")
  set(orvane_files \"${orvane_program_files}\")
  foreach(program file IN ZIP_LISTS orvane_programs orvane_files)
    if(NOT EXISTS \"\${file}\")
      list(APPEND orvane_missing \${program})
    endif()
  endforeach()
  if(orvane_missing)
    message(STATUS \"Building what the installation needs: \${orvane_missing}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\"
                            --config \"\${CMAKE_INSTALL_CONFIG_NAME}\" --target \${orvane_missing}
                    RESULT_VARIABLE orvane_built)
    if(NOT orvane_built EQUAL 0)
      message(FATAL_ERROR \"Could not build \${orvane_missing} for the installation\")
    endif()
  endif()
")

install(TARGETS orvaned RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
if(TARGET orvanectl)
  install(TARGETS orvanectl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET orvane-web)
  install(TARGETS orvane-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  orvane_install_unit(orvane-web@.service)
  orvane_install_unit(orvane-web.service)
  install(FILES ${CMAKE_SOURCE_DIR}/contrib/orvane-web.conf DESTINATION ${ORVANE_DOC_DIR}/examples)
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
# parts of the tree are installed once they are there. The build makes the same files
# (build/man), for reading them before an installation.
set(orvane_man_pages "")
foreach(page IN ITEMS orvaned.8 orvanectl.1 orvane.con.5 orvane-web.1 orvane-gamesim.1)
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
  orvane_install_gzip(${source} ${compressed} ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(orvane_man ALL DEPENDS ${orvane_man_pages})

# The Debian changelog of the package (its version is the package's).
set(ORVANE_PACKAGE_VERSION ${PROJECT_VERSION}-1)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog
               @ONLY)
orvane_install_gzip(${CMAKE_BINARY_DIR}/packaging/changelog
                    ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz ${ORVANE_DOC_DIR})

if(EXISTS ${CMAKE_SOURCE_DIR}/contrib/bash-completion/orvanectl)
  install(FILES ${CMAKE_SOURCE_DIR}/contrib/bash-completion/orvanectl
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

orvane_install_unit(orvaned@.service)

install(PROGRAMS ${CMAKE_SOURCE_DIR}/contrib/alerts/webhook-curl
                 ${CMAKE_SOURCE_DIR}/contrib/alerts/mail-sendmail
        DESTINATION ${ORVANE_DATA_DIR}/alerts)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/fail2ban/filter.d/orvaned.conf
        DESTINATION ${ORVANE_DATA_DIR}/fail2ban/filter.d)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/fail2ban/jail.d/orvaned.conf
        DESTINATION ${ORVANE_DATA_DIR}/fail2ban/jail.d)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/fail2ban/filter.d/orvane-web.conf
        DESTINATION ${ORVANE_DATA_DIR}/fail2ban/filter.d)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/fail2ban/jail.d/orvane-web.conf
        DESTINATION ${ORVANE_DATA_DIR}/fail2ban/jail.d)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/README ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${ORVANE_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/instance.conf DESTINATION ${ORVANE_DOC_DIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME orvane)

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
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)  # as in ORVANE_PACKAGE_VERSION
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvane.example.org/")
# The summary above is the synopsis line; these are the lines below it (one string).
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "orvaned supervises one dedicated game server: it writes the game's\n"
       "configuration, starts it, restarts it after a crash and stops it, and\n"
       "serves remote administrators over TCP. The package holds the daemon with\n"
       "its systemd template unit, the command-line admin client orvanectl, the\n"
       "web console orvane-web (each admin signs in with their own account; with\n"
       "its own systemd template unit), the game server simulator orvane-gamesim\n"
       "for dry runs, alert programs and a fail2ban filter.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "curl, msmtp-mta, fail2ban")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
