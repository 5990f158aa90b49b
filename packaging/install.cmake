# What `cmake --install` puts under the prefix, and the Debian package built from it
# (scripts/package). The programs go to bin/: a BBS starts them by path for each caller, and
# the sysop runs them from a shell, so they are not games for a user's menu.
include(GNUInstallDirs)
set(VORLEX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorlex)

install(TARGETS sfvorlex vorlex-door vorlex-questions vorlex-serve vorlex-league RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The door server's systemd units: the service, started by its telnet and rlogin sockets.
configure_file(${CMAKE_SOURCE_DIR}/packaging/vorlex-serve.service.in ${CMAKE_BINARY_DIR}/systemd/vorlex-serve.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/systemd/vorlex-serve.service ${CMAKE_SOURCE_DIR}/packaging/vorlex-serve.socket
              ${CMAKE_SOURCE_DIR}/packaging/vorlex-serve-rlogin.socket
        DESTINATION lib/systemd/system)
install(FILES ${CMAKE_BINARY_DIR}/data/SFVORLEX.DAT ${CMAKE_SOURCE_DIR}/data/questions.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vorlex)

# Manual pages and the change log are installed compressed, as Debian keeps them; -n leaves
# the time out, so that two builds give the same bytes.
set(VORLEX_COMPRESSED)
function(vorlex_compress source out)
  add_custom_command(OUTPUT ${out}
                     COMMAND sh -c "gzip -9n < '${source}' > '${out}'"
                     DEPENDS ${source} VERBATIM)
  set(VORLEX_COMPRESSED ${VORLEX_COMPRESSED} ${out} PARENT_SCOPE)
endfunction()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
file(GLOB VORLEX_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.[1-8])
foreach(page ${VORLEX_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${name})
  vorlex_compress(${page} ${CMAKE_BINARY_DIR}/man/${name}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
vorlex_compress(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_target(vorlex_compressed_docs ALL DEPENDS ${VORLEX_COMPRESSED})

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/sysop-guide.md
              ${CMAKE_SOURCE_DIR}/docs/files.md ${CMAKE_SOURCE_DIR}/docs/questions.md
              ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${VORLEX_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${VORLEX_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vorlex)

# The package: what the install above puts under /usr, nothing else; the libraries it
# depends on are the ones the programs link, as dpkg-shlibdeps finds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Vorlex developers <vorlex@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multiple-choice quiz door for bulletin-board systems")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A BBS starts Vorlex for a caller: it reads the caller's drop file (SFDOORS.DAT,
DOOR32.SYS, DOOR.SYS or DORINFOn.DEF), plays a timed multiple-choice quiz over
the caller's connection (a telnet socket, standard input and output, or a
serial port with a modem), mirrors the session on the sysop's 80x25 screen
with a status line, and keeps a top-ten bulletin shared by all nodes.
.
This package holds the door (sfvorlex), the launcher a BBS runs for each
caller (vorlex-door), the door server for telnet and rlogin callers with
its systemd units (vorlex-serve), the question-file tool (vorlex-questions),
the tool of a league between BBSes over FidoNet-style mail (vorlex-league)
and a bundled set of questions.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# comm: a BBS door talks to callers over telnet, a BBS's socket or a modem; its programs are
# started by the BBS and the sysop, not from a games menu, so they are in bin/, not games/.
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
