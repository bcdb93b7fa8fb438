# Installation (the program, a desktop entry and an icon) and the Debian package.
include(GNUInstallDirs)

if(TARGET uze-upgrade)
  install(TARGETS uze-upgrade RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/uze-upgrade.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The icon in each size folder of the desktops' icon theme (which has none for 20 and 40 px).
  foreach(size IN LISTS UZE_ICON_SIZES)
    if(NOT size MATCHES "^(20|40)$")
      install(FILES ${PROJECT_SOURCE_DIR}/src/ui/pictures/icon-${size}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME uze-upgrade.png)
    endif()
  endforeach()
endif()

# The terminal program, in the same package.
if(TARGET uze-upgrade-cli)
  install(TARGETS uze-upgrade-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_PACKAGE_NAME uze-unit-firmware-upgrade)
set(CPACK_PACKAGE_VENDOR "UZE Unit service tools")
set(CPACK_PACKAGE_CONTACT "UZE Unit service tools <service@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Upgrades the firmware of UZE Unit alarm control panels over RS-232")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt platform plugins are loaded at run time, not linked: name the X11 one explicitly.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-liberation")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${CPACK_PACKAGE_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
