# Desktop entry, AppStream metadata, icon, manual pages, and the Debian
# package built by `cpack -G DEB`. The entry and the metadata share one id.
set(ZELVIXORA_APP_ID example.zelvixora.Zelvixora)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${ZELVIXORA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zelvixora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian keeps manual pages and the changelog compressed, without a time
# stamp in the gzip header, so that the package builds the same twice.
set(ZELVIXORA_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(compressed)
foreach(page zelvixora.1 zelvix-sim.1 zelvixora-record.1 zelvixora-analyze.1)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${page}.in ${ZELVIXORA_PACKAGING_DIR}/${page} @ONLY)
  list(APPEND compressed ${page})
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/${ZELVIXORA_APP_ID}.metainfo.xml.in
               ${ZELVIXORA_PACKAGING_DIR}/${ZELVIXORA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${ZELVIXORA_PACKAGING_DIR}/${ZELVIXORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${ZELVIXORA_PACKAGING_DIR}/changelog COPYONLY)
list(APPEND compressed changelog)
set(compressed_files)
foreach(file ${compressed})
  add_custom_command(OUTPUT ${ZELVIXORA_PACKAGING_DIR}/${file}.gz
                     COMMAND gzip -9nkf ${file}
                     DEPENDS ${ZELVIXORA_PACKAGING_DIR}/${file}
                     WORKING_DIRECTORY ${ZELVIXORA_PACKAGING_DIR})
  list(APPEND compressed_files ${ZELVIXORA_PACKAGING_DIR}/${file}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${compressed_files})
install(FILES ${ZELVIXORA_PACKAGING_DIR}/zelvixora.1.gz ${ZELVIXORA_PACKAGING_DIR}/zelvix-sim.1.gz
              ${ZELVIXORA_PACKAGING_DIR}/zelvixora-record.1.gz ${ZELVIXORA_PACKAGING_DIR}/zelvixora-analyze.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Stripped as Debian strips: the compilers' notes in .comment go too.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program zelvixora zelvix-sim zelvixora-record zelvixora-analyze)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
install(FILES ${ZELVIXORA_PACKAGING_DIR}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvixora)

# The recorder as a service: a template unit per counter and its system user.
configure_file(${CMAKE_CURRENT_LIST_DIR}/zelvixora-record@.service.in
               ${ZELVIXORA_PACKAGING_DIR}/zelvixora-record@.service @ONLY)
install(FILES ${ZELVIXORA_PACKAGING_DIR}/zelvixora-record@.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zelvixora-record.sysusers
        DESTINATION lib/sysusers.d RENAME zelvixora-record.conf)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvixora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvixora developers")
set(CPACK_PACKAGE_CONTACT "Zelvixora developers <developers@zelvixora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop program for the Zelvix bench frequency counter")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Zelvixora finds the Zelvix frequency counter on a serial port, shows its\n"
       "frequency and four voltage readings, sends its prescaler and gate-time\n"
       "commands, and logs the raw records to a CSV or text file. The package also\n"
       "holds zelvixora-record, which records the counter unattended to a file and\n"
       "an MQTT broker (also as a systemd service), zelvixora-analyze, which prints\n"
       "the frequency stability of recordings (Allan, modified Allan, time and\n"
       "Hadamard deviations with their bounds), and zelvix-sim, a simulator of\n"
       "the counter on a pseudo-terminal.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The Qt libraries come from dpkg-shlibdeps (on Debian the xcb platform plugin
# ships in libqt6gui6); the window's designed face is only named, not linked,
# and Qt's Japanese texts are loaded by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# QCustomPlot's Qt 6 build draws the analysis window's plots.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic, qt6-translations-l10n, libqcustomplot2.1-qt6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
