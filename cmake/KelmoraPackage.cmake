# What `cmake --install` puts in place on Linux, and the Debian package CPack makes of it:
#   bin/kelmora, bin/kelmora-cli
#   share/kelmora/assets/data      the core library, the geo databases and their lists (the programs look for
#                                  ../share/kelmora/assets beside their own folder)
#   share/applications, share/metainfo, share/icons/hicolor   the desktop entry (kelmora:// links), AppStream
#                                  metadata and the icon
include(KelmoraIcons)

set(kelmora_app_id org.kelmora.Kelmora)
set(kelmora_data ${CMAKE_BINARY_DIR}/assets/data)

install(TARGETS kelmora_core_library LIBRARY DESTINATION share/kelmora/assets/data)
install(FILES ${kelmora_data}/geosite.db ${kelmora_data}/geoip.db ${kelmora_data}/geosite_list.txt
              ${kelmora_data}/geoip_list.txt
        DESTINATION share/kelmora/assets/data)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${kelmora_app_id}.desktop DESTINATION share/applications)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${kelmora_app_id}.metainfo.xml
               ${CMAKE_BINARY_DIR}/packaging/${kelmora_app_id}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${kelmora_app_id}.metainfo.xml DESTINATION share/metainfo)

install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${kelmora_app_id}.svg)
set(kelmora_package_icons)
foreach(size 48 128 256)
    kelmora_rasterise_svg(kelmora_package_icons ${PROJECT_SOURCE_DIR}/assets/icons/icon.svg ${size}
                          ${CMAKE_BINARY_DIR}/packaging/icons/${size}/${kelmora_app_id}.png)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/icons/${size}/${kelmora_app_id}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(kelmora_package_icons ALL DEPENDS ${kelmora_package_icons})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR Kelmora)
set(CPACK_PACKAGE_CONTACT "Kelmora developers <dev@kelmora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN and proxy client for VLESS, VMess, Trojan and Shadowsocks")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries the programs link come from dpkg-shlibdeps; the QML modules, the platform plugins and the SVG
# image plugin (application icons of the desktop's icon theme) are loaded at run time, so no binary names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, qml6-module-qtqml-models, qml6-module-qtquick-shapes, qml6-module-qtqml, qt6-qpa-plugins, libqt6svg6")
# The desktop's own file dialogs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gsettings-desktop-schemas, qt6-gtk-platformtheme | qt6-xdgdesktopportal-platformtheme")
include(CPack)
