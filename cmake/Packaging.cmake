# What the Debian packages (debian/, scripts/package.sh) take from the install
# rules besides the programs, and CPack for the Windows installer.
include(GNUInstallDirs)
if(UNIX)
  # brenvolt-bridge with its systemd unit (not enabled by the package) and its
  # commented sample configuration, 0640 because it may hold the broker's
  # password. Absolute destinations: the Debian package's places whatever the
  # prefix.
  if(TARGET brenvolt-bridge)
    install(FILES packaging/brenvolt-bridge.service DESTINATION /lib/systemd/system)
    install(FILES packaging/bridge.ini DESTINATION /etc/brenvolt PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
  endif()
  # Desktop entries, icons and AppStream metainfo of the window programs.
  if(TARGET brenvolt AND TARGET dunmeral)
    install(FILES data/brenvolt.desktop data/dunmeral.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES data/icons/brenvolt.svg data/icons/dunmeral.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES data/ru.brenvolt.brenvolt.metainfo.xml data/ru.brenvolt.dunmeral.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  endif()
  # Completion for bash, where the bash-completion package loads it on demand.
  foreach(program brenvoltctl fenk-pack)
    if(TARGET ${program})
      install(FILES data/completions/${program}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
              RENAME ${program})
    endif()
  endforeach()
  add_subdirectory(man)
endif()

set(CPACK_PACKAGE_NAME brenvolt)
set(CPACK_PACKAGE_VENDOR "Brenvolt")
set(CPACK_PACKAGE_CONTACT "Brenvolt software <support@brenvolt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Monitor, firmware updater and MQTT bridge for the Brenvolt water-leak controller")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The programs go without their debug information; the build folder keeps it.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  include(WindowsPackage)
endif()
include(CPack)
