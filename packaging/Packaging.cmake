# Desktop entry, icon, and the Debian package built by `cpack -G DEB`.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zelvixora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zelvixora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvixora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvixora developers")
set(CPACK_PACKAGE_CONTACT "Zelvixora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop program for the Zelvix bench frequency counter")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Zelvixora finds the Zelvix frequency counter on a serial port, shows its\n"
       "frequency and four voltage readings, sends its prescaler and gate-time\n"
       "commands, and logs the raw records to a CSV or text file. The package also\n"
       "holds zelvix-sim, a simulator of the counter on a pseudo-terminal.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zelvixora developers")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The Qt libraries come from dpkg-shlibdeps (on Debian the xcb platform plugin
# ships in libqt6gui6); the window's designed face is only named, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# QCustomPlot's Qt 6 build draws the analysis window's plots.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic, libqcustomplot2.1-qt6")
include(CPack)
