# What `cmake --install BUILD --prefix P` puts in place, and the Debian
# package CPack makes of it (`cmake --build BUILD --target package`):
#
#   P/bin/launcher, launcher-pack, launcher-devserver   the three executables
#   P/bin/launcher-demo                                 the demo, run with them
#   P/share/man/man1/*.1                                their manual pages
#   P/share/doc/launcher/README.md, docs/               the README and the docs pages
#   P/share/launcher/demo/                              the demo game's content
#
# The manual pages are made by help2man from each executable's --help, with
# its docs page added (cmake/DocToMan.cpp turns the page into help2man's
# include format). help2man runs in a UTF-8 locale, so that the Chinese
# texts stay as they are (in its default C locale each becomes "?"). Without
# help2man they are left out, with a message.

include(GNUInstallDirs)

if(PROJECT_VERSION)
  set(LAUNCHER_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(LAUNCHER_PACKAGE_VERSION 0.1.0)
endif()

install(TARGETS launcher launcher-pack launcher-devserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/launcher-demo DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The demo: its staged content (the game's code module of each release
# beside the packs) and the settings template.
install(DIRECTORY ${CMAKE_BINARY_DIR}/demo/content DESTINATION ${CMAKE_INSTALL_DATADIR}/launcher/demo)
install(FILES ${PROJECT_SOURCE_DIR}/demo/launcher-settings.json DESTINATION ${CMAKE_INSTALL_DATADIR}/launcher/demo)

find_program(LAUNCHER_HELP2MAN help2man)
if(LAUNCHER_HELP2MAN)
  add_executable(doc_to_man ${PROJECT_SOURCE_DIR}/cmake/DocToMan.cpp)
  launcher_warnings(doc_to_man)
  set(LAUNCHER_MAN_DIR ${CMAKE_BINARY_DIR}/man)
  set(LAUNCHER_MAN_PAGES)
  # name;description;docs pages...
  set(LAUNCHER_MAN_launcher "the launcher shell of a mobile game" launcher.md run-report.md)
  set(LAUNCHER_MAN_launcher-pack "build, check and compare content releases" launcher-pack.md)
  set(LAUNCHER_MAN_launcher-devserver "development hot patch service and CDN" launcher-devserver.md)
  foreach(program launcher launcher-pack launcher-devserver)
    set(manual ${LAUNCHER_MAN_${program}})
    list(POP_FRONT manual description)
    set(pages)
    foreach(page IN LISTS manual)
      list(APPEND pages ${PROJECT_SOURCE_DIR}/docs/${page})
    endforeach()
    set(include ${LAUNCHER_MAN_DIR}/${program}.h2m)
    set(page ${LAUNCHER_MAN_DIR}/${program}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${LAUNCHER_MAN_DIR}
      COMMAND doc_to_man ${include} ${pages}
      COMMAND ${LAUNCHER_HELP2MAN} --no-info --no-discard-stderr --section=1 --locale=C.UTF-8
        --name=${description} --version-string=${LAUNCHER_PACKAGE_VERSION}
        --include=${include} --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program} doc_to_man ${pages}
      COMMENT "Manual page ${program}.1"
      VERBATIM)
    list(APPEND LAUNCHER_MAN_PAGES ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${LAUNCHER_MAN_PAGES})
  install(FILES ${LAUNCHER_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual pages (scripts/setup installs it)")
endif()

# The Debian package: its dependencies are the Debian packages of the
# libraries the executables link (dpkg-shlibdeps), and what the demo runs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME launcher)
set(CPACK_PACKAGE_VERSION ${LAUNCHER_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher shell of a mobile game, its content tools and dev server")
set(CPACK_PACKAGE_CONTACT "Launcher developers <launcher@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_STRIP_FILES ON)
include(CPack)
