# Desktop entries, icons, the bridge's service and the Debian package; on
# Windows the installer (WindowsPackage.cmake).
include(GNUInstallDirs)
if(NOT WIN32)
  install(FILES data/brenvolt.desktop data/dunmeral.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/icons/brenvolt.svg data/icons/dunmeral.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# brenvolt-bridge with its systemd unit (not enabled by the package) and its
# commented sample configuration: a conffile, 0640 because it may hold the
# broker's password (the postinst gives it to the group brenvolt). Absolute
# destinations: these are the Debian package's places whatever the prefix.
set(package_control ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
# The program's own install rule is beside its target.
if(TARGET brenvolt-bridge)
  install(FILES packaging/brenvolt-bridge.service DESTINATION /lib/systemd/system)
  install(FILES packaging/bridge.ini DESTINATION /etc/brenvolt PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
  # dpkg keeps an administrator's edits across upgrades only for conffiles.
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/brenvolt/bridge.ini\n")
  list(APPEND package_control ${PROJECT_BINARY_DIR}/packaging/conffiles)
endif()

set(CPACK_PACKAGE_NAME brenvolt)
set(CPACK_PACKAGE_VENDOR "Brenvolt")
set(CPACK_PACKAGE_CONTACT "Brenvolt software <support@brenvolt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Monitor, firmware updater and MQTT bridge for the Brenvolt water-leak controller")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs go without their debug information; the build folder keeps it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The postinst makes the bridge's system user with useradd.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_control})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(WIN32)
  include(WindowsPackage)
endif()
include(CPack)
